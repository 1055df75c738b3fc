/*
 * Implements the Linux reading for content hashes. hash_open_file feeds a file to a ContentHasher
 * in 1 MiB pread chunks. hash_entry opens a folder entry without following links and hashes either
 * a file or a link's text. read_back_hash syncs a written file and evicts it from the cache before
 * hashing it. Reading at an explicit offset leaves the descriptor's position untouched.
 */
#include "platform/content_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/error.h"
#include "platform/file_copy.h"
#include "platform/file_info.h"

namespace vellum::platform {

namespace {

constexpr std::size_t kReadChunk = 1u << 20;

}  // namespace

SysResult<ContentHash> hash_open_file(int fd, const std::atomic<bool>* stop) {
  ContentHasher hasher;
  std::vector<char> buffer(kReadChunk);
  off_t offset = 0;
  for (;;) {
    // The stop flag is checked before each chunk, so a stop takes effect within one 1 MiB read.
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return sys_fail(ECANCELED, SysReason::Stopped);
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A read of zero bytes means end of file, so an empty file hashes as empty input.
    if (got == 0) break;
    hasher.bytes(buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  return hasher.digest();
}

SysResult<HashedFile> hash_entry(int folder_fd, const std::string& name, const std::atomic<bool>* stop) {
  if (const int err = injected_fault(FaultPoint::ReadBack, name)) return sys_fail(err);
  // O_NONBLOCK keeps the open of a FIFO from blocking, and the type check after fstat then refuses
  // it.
  FileHandle fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOATIME));
  // O_NOATIME is refused for files of other owners.
  if (!fd.is_open() && errno == EPERM) {
    fd = FileHandle(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  if (!fd.is_open()) {
    const int err = errno;
    struct stat link{};
    // O_NOFOLLOW makes the open fail with ELOOP on a symbolic link; the link's text is hashed only
    // then, and only when fstatat confirms the entry is a link.
    if (err == ELOOP && ::fstatat(folder_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
      auto text = read_link_at(folder_fd, name);
      if (!text) return std::unexpected(text.error());
      return HashedFile{
          text->size(),
          WallTime{static_cast<std::int64_t>(link.st_mtim.tv_sec), static_cast<std::int32_t>(link.st_mtim.tv_nsec)},
          link_text_hash(*text)};
    }
    return sys_fail(err);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return sys_fail(EINVAL, SysReason::NotRegular);
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto hash = hash_open_file(fd.get(), stop);
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  if (!hash) return std::unexpected(hash.error());
  return HashedFile{
      static_cast<std::uint64_t>(st.st_size),
      WallTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int32_t>(st.st_mtim.tv_nsec)}, *hash};
}

SysResult<ContentHash> read_back_hash(const FileHandle& file) {
  while (::fdatasync(file.get()) != 0) {
    if (errno != EINTR) return last_error();
  }
  // Clean pages go; what is read next comes from the disk.
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
  auto hash = hash_open_file(file.get());
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
  return hash;
}

}  // namespace vellum::platform
