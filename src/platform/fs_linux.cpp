/*
 * Linux versions of the whole-file helpers, built on raw descriptors held by Fd. The read and
 * write loops retry on EINTR and go on until every byte is done. An atomic replace writes a hidden
 * temporary file in the same folder, syncs it, renames it over the target and then syncs the
 * folder. The probe runs its steps in order and returns the errno of the first one that fails.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/random.h"

namespace vellum::platform {

namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it when destroyed; release() hands it back so a caller can call
// close itself and see its error, as write_file and the atomic write do.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

// A short write moves p forward and loops; a write of zero bytes fails at once, since looping
// again could go on forever.
SysResult<void> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return sys_fail(EIO, SysReason::WroteNothing);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

SysResult<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

SysResult<std::string> read_file(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor from passing into any program this process runs.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return last_error();
  return read_all(fd.get());
}

SysResult<void> write_file(const fs::path& path, std::string_view bytes) {
  // Truncates the file in place, so a failure partway leaves it holding part of the new bytes;
  // 0644 is still narrowed by the umask.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.ok()) return last_error();
  if (auto st = write_all(fd.get(), bytes); !st) return st;
  if (::close(fd.release()) != 0) return last_error();
  return {};
}

namespace {

SysResult<void> write_atomic_with_mode(const fs::path& path, std::string_view bytes, mode_t mode) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Same folder, so the rename stays on one file system: "a/b.json" becomes
  // "a/.b.json.<uuid>.tmp". O_EXCL makes an existing name fail instead of being overwritten.
  const fs::path tmp = dir / ("." + path.filename().string() + "." + uuid_v4() + ".tmp");
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.ok()) return last_error();
  // Removes the temporary file after any later failure; an unlink error is ignored and the first
  // error is returned.
  auto cleanup = [&](SysError err) {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(err));
  };
  if (auto st = write_all(fd.get(), bytes); !st) return cleanup(st.error());
  // Synced before the rename, so the name never points at bytes that are not yet on disk.
  if (::fsync(fd.get()) != 0) return cleanup(SysError{errno});
  if (::close(fd.release()) != 0) return cleanup(SysError{errno});
  if (::rename(tmp.c_str(), path.c_str()) != 0) return cleanup(SysError{errno});
  // Make the rename itself durable; a failure here leaves a complete file either way.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.ok()) ::fsync(dir_fd.get());
  return {};
}

}  // namespace

SysResult<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
  return write_atomic_with_mode(path, bytes, 0644);
}

SysResult<void> write_private_file_atomic(const fs::path& path, std::string_view bytes) {
  return write_atomic_with_mode(path, bytes, 0600);
}

SysResult<void> create_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return sys_fail(ec.value());
  return {};
}

SysResult<void> remove_file_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  return {};
}

SysResult<void> rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

bool path_exists_no_follow(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

SysResult<void> probe_writable_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(SysError{ec.value()});
  const fs::path probe = dir / ".write_test";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(SysError{errno});
  int err = 0;
  const char* p = "ok";
  std::size_t left = 2;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that accepts nothing is reported as ENOSPC.
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // A close error counts only when the write itself succeeded; the probe file is unlinked either
  // way.
  if (::close(fd) != 0 && err == 0) err = errno;
  ::unlink(probe.c_str());
  if (err != 0) return std::unexpected(SysError{err});
  fs::create_directory(dir / "logs", ec);
  return {};
}

bool is_write_refused(const SysError& error) {
  return error.code == EACCES || error.code == EPERM || error.code == EROFS;
}

}  // namespace vellum::platform
