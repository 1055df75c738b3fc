/*
 * Windows side of file copying and path queries, on Win32 handles. FileHandle closes its
 * NativeHandle through close_handle; ChunkCopier always copies by ReadFile and write_all, one
 * capped chunk per next(). Path queries open with open_no_follow and keep the handle in a local
 * FileHandle, so every return path closes it.
 */
#include "platform/file_copy.h"

#include <utility>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/win32_support.h"

namespace vellum::platform {

namespace fs = std::filesystem;

namespace {

// OPEN_REPARSE_POINT opens a link itself, not its target; BACKUP_SEMANTICS lets a folder open too;
// the share flags let others read, write, rename or delete meanwhile.
HANDLE open_no_follow(const fs::path& path, DWORD access) {
  return ::CreateFileW(win32::long_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Write time only, or with access_too the access time as well, to the same value.
SysResult<void> set_basic_times(HANDLE h, WallTime modified, bool access_too) {
  FILE_BASIC_INFO change{};  // zero fields are left as they are
  change.LastWriteTime.QuadPart = win32::ticks_of_wall(modified);
  if (access_too) change.LastAccessTime = change.LastWriteTime;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof change)) return win32::fail_last();
  return {};
}

bool close_handle(NativeHandle fd) {
  win32::forget_listener(fd);
  return ::CloseHandle(win32::handle_of(fd)) != 0;
}

// Rewinds to offset 0; the new position is not wanted.
bool seek_start(HANDLE h) {
  LARGE_INTEGER zero{};
  return ::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, kNoHandle)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ != kNoHandle) close_handle(fd_);
    fd_ = std::exchange(other.fd_, kNoHandle);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ != kNoHandle) close_handle(fd_);
}

// Cleared before closing, so even a failed close leaves the handle closed and a second call
// succeeds doing nothing.
SysResult<void> FileHandle::close() {
  const NativeHandle fd = std::exchange(fd_, kNoHandle);
  if (fd == kNoHandle) return {};
  if (!close_handle(fd)) return win32::fail_last();
  return {};
}

// Windows has no in-kernel copy of a range between two open files nor a
// way to find holes by seeking: every copy goes by read and write.
ChunkCopier::ChunkCopier(const SourceFile& source, const FileHandle& target, fs::path target_path)
    : in_(source.file.get()),
      out_(target.get()),
      target_path_(std::move(target_path)),
      expected_(source.size),
      in_kernel_(false),
      by_extents_(false) {}

void ChunkCopier::observe(ChunkObserver* observer) { observer_ = observer; }

SysResult<std::size_t> ChunkCopier::next(std::size_t max_bytes) {
  // A nonzero hook answer fails this chunk with that errno value before any read.
  if (const int err = injected_fault(FaultPoint::Write, target_path_)) return sys_fail(err);
  return read_write(max_bytes);
}

SysResult<std::size_t> ChunkCopier::read_write(std::size_t max_bytes) {
  // Caps a chunk at 1 GiB so the DWORD count below stays in range; e.g. a request of 3 GiB reads
  // at most 1 GiB. The buffer only grows.
  if (max_bytes > (1u << 30)) max_bytes = 1u << 30;
  if (buffer_.size() < max_bytes) buffer_.resize(max_bytes);
  DWORD got = 0;
  if (!::ReadFile(win32::handle_of(in_), buffer_.data(), static_cast<DWORD>(max_bytes), &got, nullptr)) {
    return win32::fail_last();
  }
  // At the end of the source got is 0: nothing is written and 0 tells the caller the copy is done.
  // The observer sees only written bytes.
  if (auto st = write_all(out_, std::string_view(buffer_.data(), got)); !st) return std::unexpected(st.error());
  if (observer_ != nullptr) observer_->bytes(buffer_.data(), got);
  done_ += got;
  data_ += got;
  return static_cast<std::size_t>(got);
}

SysResult<bool> source_unchanged(const SourceFile& source) {
  auto info = win32::handle_info(win32::handle_of(source.file.get()));
  if (!info) return std::unexpected(info.error());
  return info->size == source.size && info->modified == source.modified && info->changed == source.changed;
}

// The source's fields change only after both seeks, the query and the truncation succeed; on
// failure they keep their old values.
SysResult<void> restart_copy(SourceFile& source, const FileHandle& target) {
  if (!seek_start(win32::handle_of(source.file.get())) || !seek_start(win32::handle_of(target.get()))) {
    return win32::fail_last();
  }
  auto info = win32::handle_info(win32::handle_of(source.file.get()));
  if (!info) return std::unexpected(info.error());
  if (auto emptied = truncate_file(target, 0); !emptied) return emptied;
  source.size = info->size;
  source.modified = info->modified;
  source.changed = info->changed;
  return {};
}

void copy_modification_time(const SourceFile& source, const FileHandle& target) {
  (void)set_basic_times(win32::handle_of(target.get()), source.modified, false);
}

void reserve_space(const FileHandle& file, std::uint64_t bytes) {
  // Zero or a size past LONGLONG is skipped; room is reserved without moving the end of file.
  if (bytes == 0 || bytes > static_cast<std::uint64_t>(INT64_MAX)) return;
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes);
  (void)::SetFileInformationByHandle(win32::handle_of(file.get()), FileAllocationInfo, &room, sizeof room);
}

SysResult<void> truncate_file(const FileHandle& file, std::uint64_t length) {
  // Fails with EFBIG before any call, as on Linux.
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return sys_fail(EFBIG);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFileInformationByHandle(win32::handle_of(file.get()), FileEndOfFileInfo, &end, sizeof end)) {
    return win32::fail_last();
  }
  return {};
}

SysResult<std::vector<std::string>> list_dir_names(const fs::path& dir) {
  // BACKUP_SEMANTICS is needed to open a folder at all.
  const HANDLE h = ::CreateFileW(win32::long_path(dir).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::fail_last();
  const FileHandle held(win32::native_of(h));
  std::vector<std::string> names;
  auto listed = win32::for_each_entry(h, [&](std::wstring_view name, DWORD) { names.push_back(win32::narrow(name)); });
  if (!listed) return std::unexpected(listed.error());
  return names;
}

SysResult<WallTime> modified_time_no_follow(const fs::path& path) {
  // The reparse point itself is opened, so a link gives its own time, as lstat does.
  const HANDLE h = open_no_follow(path, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return win32::fail_last();
  const FileHandle held(win32::native_of(h));
  auto info = win32::handle_info(h);
  if (!info) return std::unexpected(info.error());
  return info->modified;
}

SysResult<void> set_modified_time(const fs::path& path, WallTime t) {
  const HANDLE h = open_no_follow(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return win32::fail_last();
  const FileHandle held(win32::native_of(h));
  // Access time too, as the Linux version sets both.
  return set_basic_times(h, t, true);
}

SysResult<void> remove_file(const fs::path& path) {
  if (!win32::delete_file(win32::long_path(path))) return win32::fail_last();
  return {};
}

SysResult<std::string> read_regular_file(const fs::path& path) {
  const HANDLE h = open_no_follow(path, GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) return win32::fail_last();
  const FileHandle held(win32::native_of(h));
  auto info = win32::handle_info(h);
  if (!info) return std::unexpected(info.error());
  // Directories, reparse points (links among them), devices and any handle that is not a disk
  // file, such as a pipe, fail with NotRegular before a byte is read.
  if ((info->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      ::GetFileType(h) != FILE_TYPE_DISK) {
    return sys_fail(EINVAL, SysReason::NotRegular);
  }
  return read_all(held.get());
}

}  // namespace vellum::platform
