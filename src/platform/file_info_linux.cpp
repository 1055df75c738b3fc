/*
 * Linux implementation of the metadata queries and the folder stream. Each path or entry query
 * turns a struct stat into a FileStat through from_stat. DirStream reads its folder handle with
 * getdents64 into a 32 KiB buffer, which it allocates on the first next() and frees once the
 * listing is used up. The entry calls (stat_entry, read_link, remove_file, open_folder) all
 * resolve names against the stream's own descriptor, so they keep working after the folder's path
 * changes.
 */
#include "platform/file_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/file_copy.h"

namespace vellum::platform {

namespace {

FileType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Special;
}

FileStat from_stat(const struct stat& st) {
  FileStat out;
  out.type = type_of_mode(st.st_mode);
  // Size is kept only for regular files; the st_size of a folder or link is reported as 0.
  out.size = out.type == FileType::Regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  // Times at or before the epoch collapse to 0 with 0 nanoseconds. For example, tv_sec -5 gives
  // modified 0 and modified_nanos 0, so neither field carries a pre-1970 value.
  out.modified = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  out.modified_nanos = st.st_mtim.tv_sec > 0 ? static_cast<std::int32_t>(st.st_mtim.tv_nsec) : 0;
  // 07777 keeps the setuid, setgid and sticky bits along with the nine permission bits; the
  // file-type bits are dropped.
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  // st_blocks counts 512-byte units whatever the file system's block size is.
  out.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.links = static_cast<std::uint32_t>(st.st_nlink);
  return out;
}

// File systems that do not fill in d_type report DT_UNKNOWN, which maps to Unknown so callers know
// to stat the entry.
FileType type_of_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return FileType::Regular;
    case DT_DIR:
      return FileType::Directory;
    case DT_LNK:
      return FileType::Symlink;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      return FileType::Special;
    default:
      return FileType::Unknown;
  }
}

}  // namespace

StatResult stat_follow(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(SysError{errno});
  return from_stat(st);
}

StatResult stat_no_follow(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(SysError{errno});
  return from_stat(st);
}

SysResult<Probe> probe_no_follow(const std::string& path) {
  struct stat named{};
  if (::lstat(path.c_str(), &named) != 0) return std::unexpected(SysError{errno});
  // Only regular files are opened; anything else is described from lstat alone with writable
  // false, so a FIFO or device is never touched.
  if (!S_ISREG(named.st_mode)) return Probe{from_stat(named), false};
  // O_NONBLOCK keeps the open from hanging if a FIFO is put at the path between lstat and open;
  // O_NOFOLLOW makes a link put there fail with ELOOP.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool writable = true;
  int fd = ::open(path.c_str(), O_RDWR | kFlags);
  // A refusal of write access is retried read-only and recorded as writable false; any other open
  // error, such as ENOENT, fails the probe.
  if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM || errno == ETXTBSY)) {
    writable = false;
    fd = ::open(path.c_str(), O_RDONLY | kFlags);
  }
  if (fd < 0) return std::unexpected(SysError{errno});
  struct stat opened{};
  const int rc = ::fstat(fd, &opened);
  // errno is saved before close, which may overwrite it.
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(SysError{saved});
  Probe probe{from_stat(opened), writable};
  // Swapped between the two looks: whatever is there now is not the file named.
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) probe.st.type = FileType::Special;
  return probe;
}

StatResult stat_entry_at(int dir_fd, const std::string& name) {
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(SysError{errno});
  return from_stat(st);
}

SysResult<std::string> read_link_at(int dir_fd, const std::string& name) {
  // A link's text may be as long as a path; grown until it fits.
  std::string out(256, '\0');
  for (;;) {
    // readlinkat neither adds a terminator nor reports truncation, so a result that fills the
    // whole buffer may have been cut, and only a shorter one is taken as complete. A 300-byte
    // target returns 256 the first time, the buffer grows to 512, and the second call returns 300.
    const ssize_t got = ::readlinkat(dir_fd, name.c_str(), out.data(), out.size());
    if (got < 0) return std::unexpected(SysError{errno});
    if (static_cast<std::size_t>(got) < out.size()) {
      out.resize(static_cast<std::size_t>(got));
      return out;
    }
    out.resize(out.size() * 2);
  }
}

bool links_kept() { return true; }

SysResult<std::string> canonical_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(SysError{errno});
  std::string out(resolved);
  std::free(resolved);
  return out;
}

SysResult<std::uint64_t> free_space(const std::string& path) {
  struct statvfs st{};
  if (::statvfs(path.c_str(), &st) != 0) return std::unexpected(SysError{errno});
  std::uint64_t avail = 0;
  // A product that overflows 64 bits is reported as UINT64_MAX instead of wrapping to a small
  // number.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(st.f_bavail), static_cast<std::uint64_t>(st.f_frsize),
                             &avail)) {
    return UINT64_MAX;
  }
  return avail;
}

namespace {

constexpr std::size_t kDirBufferSize = std::size_t{32} * 1024;

}  // namespace

void DirStream::FdCloser::operator()(int* fd) const {
  // A negative descriptor is not closed; the heap int is freed either way.
  if (*fd >= 0) ::close(*fd);
  delete fd;
}

DirStream::DirStream(int fd) : fd_(new int(fd)) {}

SysResult<DirStream> DirStream::open(const std::string& path, bool follow_link) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // Without follow_link, a link as the last component fails with ELOOP instead of being opened.
  if (!follow_link) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::unexpected(SysError{errno});
  return DirStream(fd);
}

SysResult<DirStream> DirStream::open_folder(std::string_view name) const {
  // Copied so the name is NUL-terminated for openat.
  const std::string own(name);
  // A nonzero code from injected_fault is returned as the failure before the file system is
  // touched.
  if (const int err = injected_fault(FaultPoint::OpenFolder, own)) return std::unexpected(SysError{err});
  const int fd = ::openat(*fd_, own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return DirStream(fd);
  int err = errno;
  // O_NOFOLLOW answers ELOOP for a link, O_DIRECTORY ENOTDIR for anything
  // else; which one comes first differs between kernels.
  if (err == ENOTDIR || err == ELOOP) {
    struct stat st{};
    // The entry itself is examined: a link at name yields ELOOP, and anything else, including a
    // vanished entry, yields ENOTDIR.
    const bool link = ::fstatat(*fd_, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    err = link ? ELOOP : ENOTDIR;
  }
  return std::unexpected(SysError{err});
}

DirStream::~DirStream() = default;

SysResult<std::optional<DirStream::Entry>> DirStream::next() {
  for (;;) {
    if (pos_ >= end_) {
      // Once the end has been seen, later calls return empty without another system call.
      if (read_all_) return std::optional<Entry>{};
      // Allocated lazily and dropped again at the end, so an exhausted stream that stays open
      // holds no buffer.
      if (!buffer_) buffer_.reset(new char[kDirBufferSize]);
      const ssize_t n = ::getdents64(*fd_, buffer_.get(), kDirBufferSize);
      if (n < 0) {
        // An interrupted read is simply retried.
        if (errno == EINTR) continue;
        return std::unexpected(SysError{errno});
      }
      if (n == 0) {
        read_all_ = true;
        buffer_.reset();
        pos_ = end_ = 0;
        return std::optional<Entry>{};
      }
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    // Records have variable length; d_reclen gives the offset of the next one within the n bytes
    // read.
    const auto* ent = reinterpret_cast<const struct dirent64*>(buffer_.get() + pos_);
    pos_ += ent->d_reclen;
    // The view points into buffer_, which the next refill overwrites; this is why an Entry lasts
    // only until the next call.
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    return std::optional<Entry>(Entry{name, type_of_dirent(ent->d_type)});
  }
}

StatResult DirStream::stat_entry(std::string_view name) const { return stat_entry_at(*fd_, std::string(name)); }

SysResult<std::string> DirStream::read_link(std::string_view name) const {
  return read_link_at(*fd_, std::string(name));
}

SysResult<void> DirStream::remove_file(std::string_view name) const {
  if (::unlinkat(*fd_, std::string(name).c_str(), 0) != 0) return std::unexpected(SysError{errno});
  return {};
}

}  // namespace vellum::platform
