#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/error.h"

namespace vellum::platform {

// Replaces this process with the executable at `path`, same arguments and
// environment. Returns only when that fails, with the system's error.
SysError exec_program_file(const std::filesystem::path& path, char** argv);

// The process's file creation mask, read without changing it (a umask()
// round trip would briefly change it for every thread); 0777 when it
// cannot be read, so callers that compare against it do the safe thing.
std::uint32_t process_umask();

// Sets the name this process shows in process lists (at most 15 bytes).
void set_process_name(const char* name);

// Writing to a reader that went away fails with an error instead of ending
// the process.
void ignore_broken_pipes();

// Lets the process hold as many open files as the system allows it (the soft
// limit raised to the hard one). Planning and copying keep a handle open for
// every folder level they are inside, per thread, so a deep tree would
// otherwise run out at the usual soft limit of 1024.
void raise_open_file_limit();

// Hands a file to the desktop's handler for it (a web page to the default
// browser), without waiting for that program: xdg-open on Linux,
// ShellExecuteW on Windows. Fails when the handler cannot be started.
SysResult<void> open_with_desktop(const std::filesystem::path& file);

}  // namespace vellum::platform
