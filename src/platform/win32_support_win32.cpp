/*
 * Helpers that let portable code run on Windows. They convert between UTF-8 and UTF-16, build
 * long-path and NT-path forms, map Win32 and NTSTATUS codes to errno-style SysError values with
 * readable text, convert FILETIME ticks to and from Unix wall time, and perform file operations on
 * handles. open_at opens either relative to a folder handle or from a full path through
 * NtCreateFile, opening a reparse point itself rather than its target. handle_info, for_each_entry
 * and delete_at then work on such handles. Each SysError keeps both an errno code and the native
 * Win32 code, which error_text uses for the system message.
 */
#include "platform/win32_support.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace vellum::platform::win32 {

// Sizes the result first with a null buffer, then converts into a string of exactly that many
// UTF-16 units. Because an explicit length is passed, no terminator is counted: "ab" gives n = 2.
// Empty input returns early, since the API treats a zero length as an error.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Works the same two-call way as widen, in the other direction.
std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

// Below this a path works without the prefix for files and folders alike
// (a folder's name must leave room for an 8.3 file name inside it).
constexpr std::size_t kShortPathLimit = 248;

// Paths carrying any of these prefixes are passed through by long_path_wide unchanged.
bool starts_with_prefix(std::wstring_view path) {
  return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\??\\") || path.starts_with(L"\\\\.\\");
}

}  // namespace

std::wstring long_path(std::string_view utf8) { return long_path_wide(widen(utf8)); }

// Slashes become backslashes first, because a prefixed path takes its separators literally. Paths
// under 248 units come back with only that change. Longer ones get "\\?\", or "\\?\UNC\" for a
// share: "\\server\share\x" becomes "\\?\UNC\server\share\x". If GetFullPathNameW fails, the path
// is returned unprefixed rather than as an error.
std::wstring long_path_wide(std::wstring path) {
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (path.size() < kShortPathLimit || starts_with_prefix(path)) return path;
  // "\\?\" turns off the system's own tidying, so the path is made absolute
  // and tidy first ("." and "..", repeated separators).
  const DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return path;
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  // need counts the terminator, while a successful call returns the length without it. So got >=
  // need means the buffer turned out too small.
  if (got == 0 || got >= need) return path;
  full.resize(got);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Folds Win32 codes into errno values, many to one. ERROR_SUCCESS gives 0, which callers such as
// delete_at read as "no error". Any unlisted code becomes EIO; the native value kept in SysError
// preserves the distinction.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_OWNER:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PIPE_BUSY:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_CANT_RESOLVE_FILENAME:
    case 681:  // ERROR_STOPPED_ON_SYMLINK
    case ERROR_CANT_ACCESS_FILE:
      return ELOOP;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOTSUP;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_TOO_MANY_LINKS:
      return EMLINK;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
      return ENODEV;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    default:
      return EIO;
  }
}

// Lets the errno code differ from the one errno_of would give, as delete_at does with EISDIR over
// ERROR_ACCESS_DENIED. The native code is what error_text looks up.
SysError sys_error_as(int code, DWORD native, SysReason reason) {
  SysError error(code, reason);
  error.native = static_cast<std::uint32_t>(native);
  return error;
}

SysError sys_error(DWORD code) { return sys_error_as(errno_of(code), code); }

SysError last_sys_error() { return sys_error(::GetLastError()); }

// NTSTATUS values pass through their Win32 equivalent, so they share errno_of's table and
// error_text's system messages.
SysError nt_error(NTSTATUS status) { return sys_error(::RtlNtStatusToDosError(status)); }

// With no native code, the text comes from strerror and the number shown is the errno value.
// Otherwise the system message for the native code is used, trimmed of trailing whitespace and
// line breaks, and followed by " (os error N)".
std::string error_text(const SysError& error) {
  if (error.native == 0) {
    std::string text = std::strerror(error.code);
    return text + " (os error " + std::to_string(error.code) + ")";
  }
  wchar_t* buffer = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error.native, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the buffer, which is why it is
  // released with LocalFree. n excludes the terminator.
  std::string text = n > 0 && buffer != nullptr ? narrow(std::wstring_view(buffer, n)) : std::string("Unknown error");
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.pop_back();
  }
  return text + " (os error " + std::to_string(error.native) + ")";
}

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kEpochSeconds = 11'644'473'600;  // from 1601-01-01 to 1970-01-01

}  // namespace

// Uses floor division, so times before 1601 still get nanos in 0..999,999,900. For example, ticks
// = -1 gives seconds 0 and rest -1, which becomes rest 9,999,999 and seconds -1, i.e. nanos
// 999,999,900.
WallTime wall_of_ticks(std::int64_t ticks) {
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  return WallTime{seconds - kEpochSeconds, static_cast<std::int32_t>(rest * 100)};
}

// The inverse of wall_of_ticks. Nanoseconds are truncated to whole 100 ns ticks, so 150 ns becomes
// 1 tick.
std::int64_t ticks_of_wall(WallTime t) { return (t.seconds + kEpochSeconds) * kTicksPerSecond + t.nanos / 100; }

SysResult<HANDLE> open_at(HANDLE root, std::string_view name, const OpenRequest& request) {
  std::wstring wide;
  if (root == nullptr) {
    // NtCreateFile takes NT paths: "\??\C:\..." for a DOS path.
    std::wstring full = long_path(name);
    if (full.starts_with(L"\\\\?\\")) {
      wide = L"\\??\\" + full.substr(4);
    } else {
      const DWORD need = ::GetFullPathNameW(full.c_str(), 0, nullptr, nullptr);
      if (need == 0) return std::unexpected(last_sys_error());
      std::wstring abs(need, L'\0');
      const DWORD got = ::GetFullPathNameW(full.c_str(), need, abs.data(), nullptr);
      if (got == 0 || got >= need) return std::unexpected(last_sys_error());
      abs.resize(got);
      wide = abs.starts_with(L"\\\\") ? L"\\??\\UNC\\" + abs.substr(2) : L"\\??\\" + abs;
    }
  } else {
    if (!is_plain_name(name)) return std::unexpected(sys_error(ERROR_INVALID_NAME));
    wide = widen(name);
  }
  // UNICODE_STRING holds a 16-bit byte count. 0xFFFE is its largest even value, 32,767 UTF-16
  // units.
  if (wide.size() * sizeof(wchar_t) > 0xFFFE) return std::unexpected(sys_error(ERROR_FILENAME_EXCED_RANGE));
  UNICODE_STRING uname;
  uname.Buffer = wide.data();
  uname.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  uname.MaximumLength = uname.Length;
  OBJECT_ATTRIBUTES attrs;
  InitializeObjectAttributes(&attrs, &uname, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  // SYNCHRONIZE together with FILE_SYNCHRONOUS_IO_NONALERT makes the handle usable with ordinary
  // synchronous calls. FILE_OPEN_REPARSE_POINT opens a link rather than what it points to.
  const NTSTATUS status = ::NtCreateFile(
      &h, request.access | SYNCHRONIZE, &attrs, &io, nullptr, request.attributes, request.share, request.disposition,
      request.options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr,
      0);
  // A negative status is the same test as NT_SUCCESS failing.
  if (status < 0) return std::unexpected(nt_error(status));
  return h;
}

// Starts from GetFileInformationByHandle, then refines the result. allocated falls back to size,
// and changed falls back to the last write time, when the extended queries fail. The reparse tag
// is queried only when the attributes mark a reparse point.
SysResult<HandleInfo> handle_info(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION by{};
  if (!::GetFileInformationByHandle(h, &by)) return std::unexpected(last_sys_error());
  HandleInfo out;
  out.attributes = by.dwFileAttributes;
  out.size = (static_cast<std::uint64_t>(by.nFileSizeHigh) << 32) | by.nFileSizeLow;
  out.modified = wall_of(by.ftLastWriteTime);
  out.changed = out.modified;
  out.volume = by.dwVolumeSerialNumber;
  out.file_id = (static_cast<std::uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
  out.links = by.nNumberOfLinks;
  out.allocated = out.size;
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    out.allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
  }
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    out.changed = wall_of(basic.ChangeTime);
  }
  if (is_reparse(out.attributes)) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) out.reparse_tag = tag.ReparseTag;
  }
  return out;
}

// A read-only file fails with access denied. In that case the flag is cleared and the delete
// retried. If the retry fails too, the old attributes are put back and the retry's error is
// restored as the last error for the caller.
bool delete_file(const std::wstring& path) {
  if (::DeleteFileW(path.c_str())) return true;
  if (::GetLastError() != ERROR_ACCESS_DENIED) return false;
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  // Access denied for any other reason is not retried.
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_READONLY) == 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  ::SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  if (::DeleteFileW(path.c_str())) return true;
  const DWORD err = ::GetLastError();
  ::SetFileAttributesW(path.c_str(), attrs);
  ::SetLastError(err);
  return false;
}

// Fills buffer with as many records as fit; restart rewinds to the first entry. Running out of
// entries is reported as ERROR_NO_MORE_FILES, which becomes false rather than an error.
SysResult<bool> read_dir_records(HANDLE folder, void* buffer, std::size_t size, bool restart) {
  const auto kind = restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
  if (::GetFileInformationByHandleEx(folder, kind, buffer, static_cast<DWORD>(size))) return true;
  const DWORD err = ::GetLastError();
  if (err == ERROR_NO_MORE_FILES) return false;
  return std::unexpected(sys_error(err));
}

// FileNameLength is in bytes and the name has no terminator. The view points into the caller's
// buffer and is valid only until the next read.
DirRecord dir_record(const void* at) {
  const auto* info = static_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
  return DirRecord{std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)), info->FileAttributes,
                   info->NextEntryOffset};
}

// The first read restarts, so the handle's earlier position does not matter. Records are chained
// by NextEntryOffset, which is zero on the last. Names reach each as views into the buffer and are
// overwritten by the next batch.
SysResult<void> for_each_entry(HANDLE folder, const std::function<void(std::wstring_view, DWORD)>& each) {
  // uint64_t elements give the 8-byte alignment the records need; 8192 × 8 = 65,536 bytes.
  std::vector<std::uint64_t> buffer(8192);  // 64 KiB, aligned as the records need
  for (bool first = true;; first = false) {
    auto more = read_dir_records(folder, buffer.data(), buffer.size() * sizeof buffer[0], first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    for (std::size_t pos = 0;;) {
      const auto record = dir_record(reinterpret_cast<const char*>(buffer.data()) + pos);
      if (record.name != L"." && record.name != L"..") each(record.name, record.attributes);
      if (record.next == 0) break;
      pos += record.next;
    }
  }
}

namespace {

bool set_disposition(HANDLE h) {
  // POSIX semantics free the name at once, even while another process
  // holds the file open; the flag to ignore read-only saves a round trip.
  // Older systems know only the plain form.
  FILE_DISPOSITION_INFO_EX ex{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                              FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // FileDispositionInfoEx
  if (::SetFileInformationByHandle(h, kDispositionInfoEx, &ex, sizeof ex)) return true;
  FILE_DISPOSITION_INFO plain{TRUE};
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain) != 0;
}

}  // namespace

// Opens the entry itself (a link, not its target), checks its kind, then marks it for deletion; it
// disappears once the handle is closed. files_only refuses a real folder with EISDIR, but a link
// to a folder still goes.
SysResult<void> delete_at(HANDLE folder, std::string_view name, bool files_only) {
  OpenRequest request;
  request.access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  auto opened = open_at(folder, name, request);
  if (!opened) return std::unexpected(opened.error());
  const HANDLE h = *opened;
  SysError error;
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    error = last_sys_error();
  } else if (files_only && (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
             !is_reparse(basic.FileAttributes)) {
    error = sys_error_as(EISDIR, ERROR_ACCESS_DENIED);
  } else if (!set_disposition(h)) {
    error = last_sys_error();
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 && error.native == ERROR_ACCESS_DENIED) {
      FILE_BASIC_INFO writable{};
      // In FILE_BASIC_INFO a zero attribute value means "leave unchanged". Adding
      // FILE_ATTRIBUTE_NORMAL keeps the read-only flag from staying set when it was the only
      // attribute.
      writable.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
      if (::SetFileInformationByHandle(h, FileBasicInfo, &writable, sizeof writable)) {
        if (set_disposition(h)) {
          error = SysError();
        } else {
          error = last_sys_error();
          // A zero timestamp is left untouched, so writing the attributes back does not disturb
          // the change time. The other times are the originals read earlier.
          basic.ChangeTime.QuadPart = 0;
          ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
        }
      }
    }
  }
  ::CloseHandle(h);
  // A default SysError has code 0, so only a recorded failure is returned.
  if (error.code != 0) return std::unexpected(error);
  return {};
}

// A read-only file maps to 0666 & ~0222 = 0444. Folders are always 0777, whatever their read-only
// flag says.
std::uint32_t mode_of(DWORD attributes) {
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::uint32_t mode = folder ? 0777 : 0666;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 && !folder) mode &= ~0222u;
  return mode;
}

// Accepts one path component only: it rejects empty names, "." and "..", and any slash or
// backslash. This stops open_at relative to a root from reaching outside that folder.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace vellum::platform::win32
