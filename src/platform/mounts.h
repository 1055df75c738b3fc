#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace vellum::platform {

// The mounted file systems and the disk a path lives on. Every function
// here is safe to call from any thread.

struct MountPoint {
  std::string path;     // where it is mounted, unescaped
  std::string fs_root;  // the folder of the file system seen there ("/" unless a bind mount)
  std::uint64_t device = 0;
  std::string fs_type;
};

// The mounts of this process's namespace (/proc/self/mountinfo).
[[nodiscard]] SysResult<std::vector<MountPoint>> list_mounts();

// Reads mountinfo text; malformed lines are skipped.
std::vector<MountPoint> parse_mountinfo(std::string_view text);

// The device number of the file system holding the path (links followed).
[[nodiscard]] SysResult<std::uint64_t> device_of(const std::string& path);

// The UUID of the block device holding the path, as udev names it under
// /dev/disk/by-uuid; nothing for file systems without one (tmpfs, network
// shares) or where udev keeps no such names.
std::optional<std::string> file_system_uuid(const std::string& path);

// Reads a small regular file without following a link in its last
// component. ELOOP for a link, EFBIG for a file over max_bytes, EINVAL for
// anything but a regular file.
[[nodiscard]] SysResult<std::string> read_small_file_no_follow(const std::string& path, std::size_t max_bytes);

// Creates a file with these bytes only when no entry of that name exists
// (a link included): written and synced under a temporary name, then linked
// into place, so the name never holds a part of the bytes. EEXIST when the
// name is taken.
[[nodiscard]] SysResult<void> create_file_exclusive(const std::string& path, std::string_view bytes);

// Waits for changes of the mount table: the kernel marks
// /proc/self/mountinfo with POLLPRI whenever a file system is mounted or
// unmounted. Needs no desktop service. Use from one thread at a time.
class MountWatch {
 public:
  [[nodiscard]] static SysResult<MountWatch> open();
  MountWatch(MountWatch&& other) noexcept;
  MountWatch& operator=(MountWatch&&) = delete;
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;
  ~MountWatch();
  // Waits up to timeout_ms; true when the table changed meanwhile.
  bool wait(int timeout_ms);

 private:
#ifdef _WIN32
  // Polled: the drive letters and volume serial numbers last seen.
  explicit MountWatch(std::string seen) : seen_(std::move(seen)) {}
  std::string seen_;
#else
  explicit MountWatch(int fd) : fd_(fd) {}
  int fd_ = -1;
#endif
};

}  // namespace vellum::platform
