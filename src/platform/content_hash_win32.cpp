#include "platform/content_hash.h"

#include <vector>

#include "platform/error.h"
#include "platform/file_copy.h"
#include "platform/win32_support.h"

namespace vellum::platform {

namespace {

// A multiple of every sector size, as reads that bypass the cache need.
constexpr DWORD kReadChunk = 1u << 20;

// A page-aligned buffer, as reads that bypass the cache need.
struct AlignedBuffer {
  char* data = static_cast<char*>(::VirtualAlloc(nullptr, kReadChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  AlignedBuffer() = default;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() {
    if (data != nullptr) ::VirtualFree(data, 0, MEM_RELEASE);
  }
};

}  // namespace

SysResult<ContentHash> hash_open_file(NativeHandle fd, const std::atomic<bool>* stop) {
  ContentHasher hasher;
  AlignedBuffer buffer;
  if (buffer.data == nullptr) return win32::fail_last();
  std::uint64_t offset = 0;
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return sys_fail(ECANCELED, SysReason::Stopped);
    // Read at an offset, as pread does: the handle may be shared with a copy.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(win32::handle_of(fd), buffer.data, kReadChunk, &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return win32::fail_last();
    }
    if (got == 0) break;
    hasher.bytes(buffer.data, got);
    offset += got;
  }
  return hasher.digest();
}

SysResult<HashedFile> hash_entry(NativeHandle folder_fd, const std::string& name, const std::atomic<bool>* stop) {
  if (const int err = injected_fault(FaultPoint::ReadBack, name)) return sys_fail(err);
  win32::OpenRequest request;
  request.access = GENERIC_READ;
  request.options = FILE_SEQUENTIAL_ONLY;
  auto h = win32::open_at(win32::handle_of(folder_fd), name, request);
  if (!h) return std::unexpected(h.error());
  const FileHandle held(win32::native_of(*h));
  auto info = win32::handle_info(*h);
  if (!info) return std::unexpected(info.error());
  if (win32::is_reparse(info->attributes)) return sys_fail(ELOOP, SysReason::IsLink);
  if ((info->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return sys_fail(EINVAL, SysReason::NotRegular);
  }
  auto hash = hash_open_file(held.get(), stop);
  if (!hash) return std::unexpected(hash.error());
  return HashedFile{info->size, info->modified, *hash};
}

SysResult<ContentHash> read_back_hash(const FileHandle& file) {
  const HANDLE h = win32::handle_of(file.get());
  if (!::FlushFileBuffers(h)) return win32::fail_last();
  // The cache cannot be emptied of one file; a second handle that bypasses
  // it reads what the disk holds. Where that is refused, the plain read.
  const HANDLE direct =
      ::ReOpenFile(h, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_NO_BUFFERING);
  if (direct == INVALID_HANDLE_VALUE) return hash_open_file(file.get());
  const FileHandle held(win32::native_of(direct));
  auto hash = hash_open_file(held.get());
  if (hash) return hash;
  return hash_open_file(file.get());
}

}  // namespace vellum::platform
