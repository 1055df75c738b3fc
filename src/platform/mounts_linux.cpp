/*
 * Linux side of the mount functions. The table is read from /proc/self/mountinfo and parsed by
 * parse_mountinfo, device numbers come from stat, and a UUID is found by matching a device number
 * against the nodes under /dev/disk/by-uuid. MountWatch holds one mountinfo descriptor for its
 * whole life and polls it for the kernel's change mark.
 */
#include "platform/mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fs.h"
#include "platform/random.h"

namespace vellum::platform {

namespace {

// Closes on every return path; a negative fd is left alone.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

SysResult<std::vector<MountPoint>> list_mounts() {
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SysError{errno});
  FdGuard guard{fd};
  auto text = read_all(fd);
  if (!text) return std::unexpected(SysError{EIO});
  return parse_mountinfo(*text);
}

SysResult<std::uint64_t> device_of(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(SysError{errno});
  return static_cast<std::uint64_t>(st.st_dev);
}

std::optional<std::string> file_system_uuid(const std::string& path) {
  auto dev = device_of(path);
  if (!dev) return std::nullopt;
  constexpr const char* kByUuid = "/dev/disk/by-uuid";
  DIR* dir = ::opendir(kByUuid);
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::stat((std::string(kByUuid) + "/" + name).c_str(), &st) != 0) continue;
    // The path's st_dev is compared with each entry's st_rdev; stat follows the by-uuid links to
    // their block device nodes.
    if (S_ISBLK(st.st_mode) && static_cast<std::uint64_t>(st.st_rdev) == *dev) {
      found = name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

SysResult<std::string> read_small_file_no_follow(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(SysError{errno});
  FdGuard guard{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(SysError{errno});
  // The type is checked on the opened descriptor, so the file checked is the file read.
  if (!S_ISREG(st.st_mode)) return std::unexpected(SysError{EINVAL});
  // Example: max_bytes 4096 and a 5000-byte file give EFBIG before any read.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(SysError{EFBIG});
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError{errno});
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The file may have grown since fstat.
    if (out.size() > max_bytes) return std::unexpected(SysError{EFBIG});
  }
  return out;
}

SysResult<void> create_file_exclusive(const std::string& path, std::string_view bytes) {
  const auto slash = path.rfind('/');
  // For "/a/b" the temporary is "/a/.vellum-new-<uuid>", beside the target, so link and rename
  // stay within one file system.
  const std::string folder = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  const std::string temp = folder + "/.vellum-new-" + uuid_v4();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(SysError{errno});
  int err = 0;
  {
    FdGuard guard{fd};
    if (auto st = write_all(fd, bytes); !st) {
      // Falls back to EIO when write_all left errno at 0.
      err = errno != 0 ? errno : EIO;
    } else if (::fsync(fd) != 0) {
      err = errno;
    }
  }
  // link(2) never replaces an existing entry, unlike rename(2). FAT and
  // exFAT, common on removable disks, have no hard links: there a rename
  // that refuses to replace does the same.
  if (err == 0 && ::link(temp.c_str(), path.c_str()) != 0) {
    err = errno;
    if (err == EPERM || err == EOPNOTSUPP || err == EMLINK) {
      err = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    }
  }
  ::unlink(temp.c_str());
  // The temporary name was unlinked on every path: after link it was a second name for the new
  // file.
  if (err != 0) return std::unexpected(SysError{err});
  return {};
}

SysResult<MountWatch> MountWatch::open() {
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SysError{errno});
  return MountWatch(fd);
}

// The moved-from watch gets -1, so its destructor closes nothing.
MountWatch::MountWatch(MountWatch&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

MountWatch::~MountWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool MountWatch::wait(int timeout_ms) {
  // Only POLLPRI is asked for; the file is always readable, so POLLIN would wake at once.
  pollfd p{fd_, POLLPRI, 0};
  const int n = ::poll(&p, 1, timeout_ms);
  if (n <= 0 || (p.revents & (POLLPRI | POLLERR)) == 0) return false;
  // The mark stays until the file is read again from its start.
  char buf[4096];
  ::lseek(fd_, 0, SEEK_SET);
  // Draining to end of file and rewinding again leaves the descriptor at the start for the next
  // wait.
  while (::read(fd_, buf, sizeof buf) > 0) {
  }
  ::lseek(fd_, 0, SEEK_SET);
  return true;
}

}  // namespace vellum::platform
