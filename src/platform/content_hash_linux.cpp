#include "platform/content_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/error.h"

namespace vellum::platform {

namespace {

constexpr std::size_t kReadChunk = 1u << 20;

}  // namespace

Result<ContentHash> hash_open_file(int fd, const std::atomic<bool>* stop) {
  ContentHasher hasher;
  std::vector<char> buffer(kReadChunk);
  off_t offset = 0;
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return fail(kHashStopped);
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_error_text());
    }
    if (got == 0) break;
    hasher.bytes(buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  return hasher.digest();
}

Result<HashedFile> hash_entry(int folder_fd, const std::string& name, const std::atomic<bool>* stop) {
  FileHandle fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOATIME));
  // O_NOATIME is refused for files of other owners.
  if (!fd.is_open() && errno == EPERM) {
    fd = FileHandle(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  if (!fd.is_open()) return fail(last_error_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_error_text());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto hash = hash_open_file(fd.get(), stop);
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  if (!hash) return fail(hash.error());
  return HashedFile{static_cast<std::uint64_t>(st.st_size),
                    WallTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int32_t>(st.st_mtim.tv_nsec)},
                    *hash};
}

Result<ContentHash> read_back_hash(const FileHandle& file) {
  while (::fdatasync(file.get()) != 0) {
    if (errno != EINTR) return fail(last_error_text());
  }
  // Clean pages go; what is read next comes from the disk.
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
  auto hash = hash_open_file(file.get());
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
  return hash;
}

}  // namespace vellum::platform
