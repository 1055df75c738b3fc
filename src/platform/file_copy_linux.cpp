#include "platform/file_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

#include "platform/error.h"
#include "platform/fs.h"

namespace vellum::platform {

namespace fs = std::filesystem;

namespace {

bool is_link(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A file opened without following a link at its last component; a link
// there answers ELOOP, which callers turn into their own clear text.
SysResult<FileHandle> open_no_follow(const fs::path& path) {
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.is_open()) return fd;
  const int err = errno;
  if (err == ELOOP && is_link(path)) return sys_fail(ELOOP, SysReason::IsLink);
  return sys_fail(err);
}

// One call of the kernel's in-place copy, at the files' positions or at the
// offsets given: the bytes it moved, or nothing where it cannot be used
// for these files (read/write then takes over).
SysResult<std::optional<std::size_t>> kernel_copy(int in, off_t* in_off, int out, off_t* out_off, std::size_t length) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, in_off, out, out_off, length, 0);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF || err == ETXTBSY) {
      return std::optional<std::size_t>();
    }
    return sys_fail(err);
  }
}

}  // namespace

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

SysResult<void> FileHandle::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  // Linux releases the descriptor even when close() reports an error, so it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

ChunkCopier::ChunkCopier(const SourceFile& source, const FileHandle& target, fs::path target_path)
    : in_(source.file.get()),
      out_(target.get()),
      target_path_(std::move(target_path)),
      expected_(source.size),
      // An empty file needs no more than the one read that finds its end.
      in_kernel_(source.size > 0),
      by_extents_(source.size > 0 && source.sparse()) {}

void ChunkCopier::observe(ChunkObserver* observer) {
  observer_ = observer;
  if (observer != nullptr) in_kernel_ = false;
}

SysResult<std::size_t> ChunkCopier::next(std::size_t max_bytes) {
  if (const int err = injected_fault(FaultPoint::Write, target_path_)) return sys_fail(err);
  if (by_extents_) return next_extent(max_bytes);
  if (in_kernel_) {
    auto n = kernel_copy(in_, nullptr, out_, nullptr, max_bytes);
    if (!n) return std::unexpected(n.error());
    const std::size_t moved = n->value_or(0);
    if (moved > 0) {
      done_ += moved;
      data_ += moved;
      return moved;
    }
    // 0: the end, or some file systems report an end early to the in-kernel
    // copy (files whose size is not known up front); read/write has the last word.
    if (*n && done_ >= expected_) return std::size_t{0};
    in_kernel_ = false;
  }
  return read_write(max_bytes);
}

SysResult<std::size_t> ChunkCopier::read_write(std::size_t max_bytes) {
  if (buffer_.size() < max_bytes) buffer_.resize(max_bytes);
  ssize_t got = 0;
  for (;;) {
    got = ::read(in_, buffer_.data(), max_bytes);
    if (got >= 0) break;
    if (errno != EINTR) return last_error();
  }
  if (auto st = write_all(out_, std::string_view(buffer_.data(), static_cast<std::size_t>(got))); !st) {
    return std::unexpected(st.error());
  }
  if (observer_ != nullptr) observer_->bytes(buffer_.data(), static_cast<std::size_t>(got));
  done_ += static_cast<std::uint64_t>(got);
  data_ += static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

namespace {

WallTime wall_of(const timespec& t) {
  return WallTime{static_cast<std::int64_t>(t.tv_sec), static_cast<std::int32_t>(t.tv_nsec)};
}

}  // namespace

SysResult<bool> source_unchanged(const SourceFile& source) {
  struct stat st{};
  if (::fstat(source.file.get(), &st) != 0) return last_error();
  return static_cast<std::uint64_t>(st.st_size) == source.size && wall_of(st.st_mtim) == source.modified &&
         wall_of(st.st_ctim) == source.changed;
}

SysResult<void> restart_copy(SourceFile& source, const FileHandle& target) {
  struct stat st{};
  if (::lseek(source.file.get(), 0, SEEK_SET) < 0 || ::lseek(target.get(), 0, SEEK_SET) < 0 ||
      ::fstat(source.file.get(), &st) != 0) {
    return last_error();
  }
  if (auto emptied = truncate_file(target, 0); !emptied) return emptied;
  source.size = static_cast<std::uint64_t>(st.st_size);
  source.modified = wall_of(st.st_mtim);
  source.changed = wall_of(st.st_ctim);
  return {};
}

SysResult<std::size_t> ChunkCopier::next_extent(std::size_t max_bytes) {
  if (done_ >= expected_) return finish_extents();
  if (data_end_ > done_)
    return copy_at(done_, static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, data_end_ - done_)));
  const off_t data = ::lseek(in_, static_cast<off_t>(done_), SEEK_DATA);
  if (data < 0 && errno != ENXIO) {
    // lseek cannot tell holes here: the rest goes the plain way, from where it stands.
    by_extents_ = false;
    if (::lseek(in_, static_cast<off_t>(done_), SEEK_SET) < 0 || ::lseek(out_, static_cast<off_t>(done_), SEEK_SET) < 0)
      return last_error();
    return next(max_bytes);
  }
  // ENXIO: no data past here, the rest is one hole.
  const std::uint64_t data_at = data < 0 ? expected_ : std::min(static_cast<std::uint64_t>(data), expected_);
  if (data_at > done_) {
    // A hole: nothing to write, the target keeps one where it was never written.
    const std::uint64_t step = std::min<std::uint64_t>(max_bytes, data_at - done_);
    // What is hashed is the file as read: a hole reads as zeros.
    if (observer_ != nullptr) observer_->zeros(step);
    done_ += step;
    return static_cast<std::size_t>(step);
  }
  const off_t hole = ::lseek(in_, static_cast<off_t>(done_), SEEK_HOLE);
  data_end_ = hole < 0 ? expected_ : std::min(static_cast<std::uint64_t>(hole), expected_);
  if (data_end_ <= done_) data_end_ = expected_;
  return copy_at(done_, static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, data_end_ - done_)));
}

SysResult<std::size_t> ChunkCopier::copy_at(std::uint64_t offset, std::size_t length) {
  std::size_t moved = 0;
  if (in_kernel_) {
    auto in_off = static_cast<off_t>(offset);
    auto out_off = static_cast<off_t>(offset);
    auto n = kernel_copy(in_, &in_off, out_, &out_off, length);
    if (!n) return std::unexpected(n.error());
    if (n->has_value()) {
      moved = n->value_or(0);
    } else {
      in_kernel_ = false;
    }
  }
  if (!in_kernel_) {
    if (buffer_.size() < length) buffer_.resize(length);
    ssize_t got = 0;
    while ((got = ::pread(in_, buffer_.data(), length, static_cast<off_t>(offset))) < 0) {
      if (errno != EINTR) return last_error();
    }
    for (std::size_t put = 0; put < static_cast<std::size_t>(got);) {
      const ssize_t w =
          ::pwrite(out_, buffer_.data() + put, static_cast<std::size_t>(got) - put, static_cast<off_t>(offset + put));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? last_error() : sys_fail(EIO);
      put += static_cast<std::size_t>(w);
    }
    if (observer_ != nullptr) observer_->bytes(buffer_.data(), static_cast<std::size_t>(got));
    moved = static_cast<std::size_t>(got);
  }
  if (moved == 0) {
    // The source ended early (it shrank while being read): the copy ends here.
    expected_ = done_;
    return finish_extents();
  }
  done_ += moved;
  data_ += moved;
  return moved;
}

SysResult<std::size_t> ChunkCopier::finish_extents() {
  if (!extents_finished_) {
    extents_finished_ = true;
    // A file ending in a hole gets its length here, with no block written for it.
    while (::ftruncate(out_, static_cast<off_t>(expected_)) != 0) {
      if (errno != EINTR) return last_error();
    }
  }
  return std::size_t{0};
}

void copy_modification_time(const SourceFile& source, const FileHandle& target) {
  const timespec mtime{static_cast<time_t>(source.modified.seconds), static_cast<long>(source.modified.nanos)};
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  (void)::futimens(target.get(), times);
}

void reserve_space(const FileHandle& file, std::uint64_t bytes) {
  if (bytes == 0 || bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return;
  (void)::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

SysResult<void> truncate_file(const FileHandle& file, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return sys_fail(EFBIG);
  while (::ftruncate(file.get(), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

SysResult<std::vector<std::string>> list_dir_names(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return last_error();
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return sys_fail(err);
  return names;
}

SysResult<WallTime> modified_time_no_follow(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  return WallTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
}

SysResult<void> set_modified_time(const fs::path& path, WallTime t) {
  const timespec mtime{static_cast<time_t>(t.seconds), static_cast<long>(t.nanos)};
  const timespec times[2] = {mtime, mtime};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return {};
}

SysResult<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

SysResult<std::string> read_regular_file(const fs::path& path) {
  auto fd = open_no_follow(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return sys_fail(EINVAL, SysReason::NotRegular);
  return read_all(fd->get());
}

}  // namespace vellum::platform
