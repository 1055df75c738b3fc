#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace vellum::platform {

// The environment variable through which a program started by
// exec_program_image learns the path of the file it was started from.
inline constexpr const char* kLauncherPathVariable = "VELLUM_LAUNCHER_PATH";

// Replaces this process with the executable whose bytes are given, passing
// the same arguments and environment, plus kLauncherPathVariable set to the
// path of this executable. The image lives in sealed anonymous memory, so
// nothing is written to disk and nobody can change it on the way. Returns
// only when that fails, with the system's reason.
std::string exec_program_image(std::span<const unsigned char> image, const char* name, char** argv);

// Replaces this process with the executable at `path`, same arguments and
// environment. Returns only when that fails, with the system's reason.
std::string exec_program_file(const std::filesystem::path& path, char** argv);

// Sets the name this process shows in process lists (at most 15 bytes).
void set_process_name(const char* name);

}  // namespace vellum::platform
