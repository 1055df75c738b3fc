#pragma once

// Helpers shared by the Windows implementations of the platform layer.
// Included only by *_win32.cpp files.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/native_handle.h"

namespace vellum::platform::win32 {

inline HANDLE handle_of(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }
inline NativeHandle native_of(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }

// UTF-8 <-> UTF-16; text that is not valid UTF-8 converts with U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// A path for the wide file calls: '/' turned into '\', and past the old
// 260-character limit made absolute and given the "\\?\" (or "\\?\UNC\")
// prefix, which lifts the limit. A path already in that form is left alone.
std::wstring long_path(std::string_view utf8);
std::wstring long_path_wide(std::wstring path);
inline std::wstring long_path(const std::string& utf8) { return long_path(std::string_view(utf8)); }
inline std::wstring long_path(const char* utf8) { return long_path(std::string_view(utf8)); }
inline std::wstring long_path(const std::filesystem::path& path) { return long_path_wide(path.wstring()); }

// DeleteFileW that, as users expect, is not stopped by the read-only
// attribute. The error is left in GetLastError().
bool delete_file(const std::wstring& path);

// The errno value callers compare against for a Win32 error code.
int errno_of(DWORD code);
SysError sys_error(DWORD code);
// GetLastError() as a SysError, for the line right after a failed call.
SysError last_sys_error();
// The Win32 error an NTSTATUS stands for, as a SysError.
SysError nt_error(NTSTATUS status);
// The text a user sees for a SysError (the system's message and the code).
std::string error_text(const SysError& error);
inline std::unexpected<SysError> fail_last() { return std::unexpected(last_sys_error()); }
// An errno value with the Win32 code that stands behind it.
SysError sys_error_as(int code, DWORD native, SysReason reason = SysReason::Errno);

// FILETIME ticks (100 ns since 1601) <-> instants since 1970.
WallTime wall_of_ticks(std::int64_t ticks);
std::int64_t ticks_of_wall(WallTime t);
inline WallTime wall_of(const LARGE_INTEGER& ticks) { return wall_of_ticks(ticks.QuadPart); }
inline WallTime wall_of(const FILETIME& t) {
  return wall_of_ticks(
      static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime));
}

// Opens `name` relative to the folder handle `root` (or, with no root, an
// absolute path) through NtCreateFile, so the work stays inside the folder
// that was opened whatever is renamed above it. Never follows a reparse
// point at `name` itself (FILE_OPEN_REPARSE_POINT): callers check the
// attributes of what they got. Returns the handle or the error.
struct OpenRequest {
  ACCESS_MASK access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  ULONG disposition = FILE_OPEN;  // FILE_OPEN, FILE_CREATE, ...
  ULONG options = 0;              // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, ...
  ULONG attributes = FILE_ATTRIBUTE_NORMAL;
  ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
};
SysResult<HANDLE> open_at(HANDLE root, std::string_view name, const OpenRequest& request);

// What the system says about an open file or folder.
struct HandleInfo {
  DWORD attributes = 0;
  std::uint64_t size = 0;
  std::uint64_t allocated = 0;
  WallTime modified;
  WallTime changed;
  std::uint64_t volume = 0;
  std::uint64_t file_id = 0;
  std::uint32_t links = 1;
  DWORD reparse_tag = 0;  // for a reparse point
};
SysResult<HandleInfo> handle_info(HANDLE h);

// Whether attributes name a reparse point (a symbolic link, a junction, ...).
inline bool is_reparse(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Fills `buffer` with the next records of an open folder's listing
// (FILE_ID_BOTH_DIR_INFO); false at the end.
SysResult<bool> read_dir_records(HANDLE folder, void* buffer, std::size_t size, bool restart);

// One record of such a buffer: the name, its attributes and where the next
// record starts (0 for the last).
struct DirRecord {
  std::wstring_view name;
  DWORD attributes = 0;
  std::size_t next = 0;
};
DirRecord dir_record(const void* at);

// Calls `each` with the name and attributes of every entry of an open
// folder but "." and "..", from the start of the listing.
SysResult<void> for_each_entry(HANDLE folder, const std::function<void(std::wstring_view, DWORD)>& each);

// Removes the entry `name` of an open folder (a reparse point as itself,
// never what it points to; a folder only when empty). The read-only
// attribute does not stop it. files_only: a folder is refused with EISDIR.
SysResult<void> delete_at(HANDLE folder, std::string_view name, bool files_only);

// The file type, permission bits and the rest of a FileStat for Windows
// attributes: a reparse point counts as a link, read-only drops the write bits.
std::uint32_t mode_of(DWORD attributes);

// Lets go of what a named-pipe listener keeps beside its handle; called by
// FileHandle as it closes a handle.
void forget_listener(NativeHandle handle);

// A single name component: no separators, not "." or "..", not empty.
bool is_plain_name(std::string_view name);

}  // namespace vellum::platform::win32
