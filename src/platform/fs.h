#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/native_handle.h"

namespace vellum::platform {

// Whole-file helpers used by the store.
// All functions here are safe to call from any thread.

// Writes every byte to an open descriptor; a write that accepts nothing
// fails with SysReason::WroteNothing.
SysResult<void> write_all(NativeHandle fd, std::string_view bytes);

// Reads an open descriptor to its end.
SysResult<std::string> read_all(NativeHandle fd);

// Reads a whole file.
SysResult<std::string> read_file(const std::filesystem::path& path);

// Creates a file (or truncates it) and writes the bytes in place.
SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces a file so that it holds either its old or its new bytes, never a
// mix: temporary file in the same folder, written, synced, renamed over.
SysResult<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same, for a secret: the new file is readable and writable by this
// user alone (on Windows it takes the folder's access rights, as the data
// folder in the user's profile gives).
SysResult<void> write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// mkdir -p. Succeeds when the folder already exists.
SysResult<void> create_directories(const std::filesystem::path& path);

SysResult<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file; a file that is already gone is no error.
SysResult<void> remove_file_if_present(const std::filesystem::path& path);

// True when lstat succeeds on the path.
bool path_exists_no_follow(const std::filesystem::path& path);

// The data folder probe: creates dir (mkdir -p) and ".write_test" in it,
// writes "ok", removes it again and creates "logs" beside it. The error is
// that of the first step that failed, so a caller can tell a folder it may
// not write (EACCES, EPERM, EROFS) from one that is full or failing.
[[nodiscard]] SysResult<void> probe_writable_dir(const std::filesystem::path& dir);

#ifdef _WIN32
// A path held as text is UTF-8 here, which a path made from it implicitly
// would read in the ANSI code page: such callers go through path_of_text.
SysResult<std::string> read_file(const std::string&) = delete;
SysResult<void> write_file(const std::string&, std::string_view) = delete;
SysResult<void> write_file_atomic(const std::string&, std::string_view) = delete;
SysResult<void> write_private_file_atomic(const std::string&, std::string_view) = delete;
SysResult<void> create_directories(const std::string&) = delete;
SysResult<void> rename_path(const std::string&, const std::string&) = delete;
SysResult<void> rename_path(const std::string&, const std::filesystem::path&) = delete;
SysResult<void> rename_path(const std::filesystem::path&, const std::string&) = delete;
SysResult<void> remove_file_if_present(const std::string&) = delete;
bool path_exists_no_follow(const std::string&) = delete;
SysResult<void> probe_writable_dir(const std::string&) = delete;
#endif

// EACCES, EPERM and EROFS: writing is not allowed here at all.
bool is_write_refused(const SysError& error);

}  // namespace vellum::platform
