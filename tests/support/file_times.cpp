/*
 * Reads and sets a path's own modification time as whole seconds plus nanoseconds since the Unix
 * epoch. On Windows it goes through FILETIME and the file-time calls; elsewhere it uses utimensat
 * and lstat. Both sides set the access and modification times to the same value, and neither
 * follows a final link.
 */
#include "support/file_times.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
// clang-format on
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace vellum::test {

#ifdef _WIN32
namespace {

// FILETIME counts 100 ns steps from 1601-01-01.
constexpr std::int64_t kEpochDifference = 11644473600;

HANDLE open_for_times(const std::filesystem::path& path, DWORD access) {
  // Backup semantics let a folder be opened too, and opening the reparse point means a link's own
  // times are the ones read or set.
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

bool set_mtime(const std::filesystem::path& path, std::int64_t seconds, std::int64_t nanoseconds) {
  // Nanoseconds are cut down to 100 ns ticks. Seconds 1 and nanoseconds 250 give (1 + 11644473600)
  // × 10,000,000 + 2 ticks, so 50 ns are lost and mtime_of reads back 200.
  const std::int64_t ticks = (seconds + kEpochDifference) * 10'000'000 + nanoseconds / 100;
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  HANDLE h = open_for_times(path, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::SetFileTime(h, nullptr, &time, &time) != 0;
  ::CloseHandle(h);
  return ok;
}

std::optional<FileTime> mtime_of(const std::filesystem::path& path) {
  HANDLE h = open_for_times(path, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  FILETIME time{};
  const bool ok = ::GetFileTime(h, nullptr, nullptr, &time) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  const auto ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  // Splits the 100 ns count back into whole seconds since 1970 and a remainder scaled to
  // nanoseconds, which is always a multiple of 100.
  return FileTime{ticks / 10'000'000 - kEpochDifference, (ticks % 10'000'000) * 100};
}
#else
bool set_mtime(const std::filesystem::path& path, std::int64_t seconds, std::int64_t nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<FileTime> mtime_of(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}
#endif

bool set_mtime(const std::filesystem::path& path, FileTime time) {
  return set_mtime(path, time.seconds, time.nanoseconds);
}

}  // namespace vellum::test
