#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vellum::test {

// A modification time as the system keeps it: Linux to the nanosecond,
// Windows to 100 ns (nanoseconds are rounded down to that there).
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// Sets the access and modification time of `path` itself (a link at the end
// is not followed); false when the system refused.
[[nodiscard]] bool set_mtime(const std::filesystem::path& path, std::int64_t seconds, std::int64_t nanoseconds = 0);
[[nodiscard]] bool set_mtime(const std::filesystem::path& path, FileTime time);

// The modification time of `path` itself; nullopt when it cannot be read.
std::optional<FileTime> mtime_of(const std::filesystem::path& path);

}  // namespace vellum::test
