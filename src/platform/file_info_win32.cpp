#include "platform/file_info.h"

#include "platform/file_copy.h"
#include "platform/path_text.h"
#include "platform/win32_support.h"

namespace vellum::platform {

// Links of a source are skipped on this system: their creation may be
// denied to the process, so a backup could not be restored as it was.
SysResult<std::string> read_link_at(NativeHandle /*dir_fd*/, const std::string& /*name*/) {
  return std::unexpected(win32::sys_error(ERROR_NOT_SUPPORTED));
}

bool links_kept() { return false; }

namespace {

FileType type_of_attributes(DWORD attributes) {
  // Any reparse point (a symbolic link, a junction, a mount point) is a
  // link to the walk: never entered, never followed.
  if (win32::is_reparse(attributes)) return FileType::Symlink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileType::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileType::Special;
  return FileType::Regular;
}

FileStat from_info(const win32::HandleInfo& info) {
  FileStat out;
  out.type = type_of_attributes(info.attributes);
  out.size = out.type == FileType::Regular ? info.size : 0;
  out.modified = info.modified.seconds > 0 ? static_cast<std::uint64_t>(info.modified.seconds) : 0;
  out.modified_nanos = info.modified.seconds > 0 ? info.modified.nanos : 0;
  out.mode = win32::mode_of(info.attributes);
  out.allocated = info.allocated;
  out.device = info.volume;
  out.inode = info.file_id;
  out.links = info.links;
  return out;
}

StatResult stat_handle(HANDLE h) {
  auto info = win32::handle_info(h);
  ::CloseHandle(h);
  if (!info) return std::unexpected(info.error());
  return from_info(*info);
}

StatResult stat_path(const std::string& path, DWORD flags) {
  // Reading attributes needs no right to the content, and a folder opens
  // only with backup semantics.
  const HANDLE h = ::CreateFileW(win32::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_sys_error());
  return stat_handle(h);
}

}  // namespace

StatResult stat_follow(const std::string& path) { return stat_path(path, 0); }

StatResult stat_no_follow(const std::string& path) { return stat_path(path, FILE_FLAG_OPEN_REPARSE_POINT); }

SysResult<Probe> probe_no_follow(const std::string& path) {
  auto st = stat_no_follow(path);
  if (!st) return std::unexpected(st.error());
  const bool writable = st->type == FileType::Regular && (st->mode & 0200) != 0;
  return Probe{*st, writable};
}

StatResult stat_entry_at(NativeHandle dir_fd, const std::string& name) {
  auto h = win32::open_at(win32::handle_of(dir_fd), name, win32::OpenRequest{});
  if (!h) return std::unexpected(h.error());
  return stat_handle(*h);
}

namespace {

// The final path in the form people know, "C:\..." or "\\server\share\...",
// rather than the "\\?\" form the system answers with: it is shown in
// previews and run logs, and long_path() puts the prefix back wherever a
// call needs it. A name ending in a dot or a space means itself only in the
// "\\?\" form, so such a path keeps it.
std::wstring usual_form(const std::wstring& path) {
  std::size_t skip = 0;
  std::wstring lead;
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    skip = 8;
    lead = L"\\\\";
  } else if (path.starts_with(L"\\\\?\\") && path.size() >= 6 && path[5] == L':') {
    skip = 4;
  } else {
    return path;
  }
  for (std::size_t end = path.find(L'\\', skip);; end = path.find(L'\\', end + 1)) {
    const std::size_t stop = end == std::wstring::npos ? path.size() : end;
    if (stop > 0 && (path[stop - 1] == L'.' || path[stop - 1] == L' ')) return path;
    if (end == std::wstring::npos) break;
  }
  return lead + path.substr(skip);
}

}  // namespace

SysResult<std::string> canonical_path(const std::string& path) {
  const HANDLE h = ::CreateFileW(win32::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_sys_error());
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0) {
      const auto error = win32::last_sys_error();
      ::CloseHandle(h);
      return std::unexpected(error);
    }
    if (got < buffer.size()) {
      buffer.resize(got);
      break;
    }
    buffer.resize(got + 1);
  }
  ::CloseHandle(h);
  return win32::narrow(usual_form(buffer));
}

SysResult<std::uint64_t> free_space(const std::string& path) {
  const std::wstring wide = win32::long_path(path);
  std::wstring volume(wide.size() + 2, L'\0');
  if (!::GetVolumePathNameW(wide.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return std::unexpected(win32::last_sys_error());
  }
  volume.resize(wcslen(volume.c_str()));
  ULARGE_INTEGER for_user{};
  if (!::GetDiskFreeSpaceExW(volume.c_str(), &for_user, nullptr, nullptr)) {
    return std::unexpected(win32::last_sys_error());
  }
  return static_cast<std::uint64_t>(for_user.QuadPart);
}

namespace {

constexpr std::size_t kDirBufferSize = std::size_t{64} * 1024;

}  // namespace

void DirStream::FdCloser::operator()(NativeHandle* fd) const {
  if (*fd != kNoHandle) ::CloseHandle(win32::handle_of(*fd));
  delete fd;
}

DirStream::DirStream(NativeHandle fd) : fd_(new NativeHandle(fd)), buffer_(new char[kDirBufferSize]) {}

SysResult<DirStream> DirStream::open(const std::string& path, bool follow_link) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_link) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE h =
      ::CreateFileW(win32::long_path(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_sys_error());
  DirStream out(win32::native_of(h));
  auto info = win32::handle_info(h);
  if (!info) return std::unexpected(info.error());
  if (win32::is_reparse(info->attributes) && !follow_link) return std::unexpected(SysError(ELOOP));
  if ((info->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(win32::sys_error(ERROR_DIRECTORY));
  return out;
}

SysResult<DirStream> DirStream::open_folder(std::string_view name) const {
  const std::string own(name);
  if (const int err = injected_fault(FaultPoint::OpenFolder, own)) return std::unexpected(SysError(err));
  win32::OpenRequest request;
  request.access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  auto h = win32::open_at(win32::handle_of(*fd_), own, request);
  if (!h) return std::unexpected(h.error());
  DirStream out(win32::native_of(*h));
  auto info = win32::handle_info(*h);
  if (!info) return std::unexpected(info.error());
  // A link or junction in the folder's place is refused as on Linux (ELOOP),
  // anything else that is not a folder answers ENOTDIR.
  if (win32::is_reparse(info->attributes)) return std::unexpected(SysError(ELOOP));
  if ((info->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(SysError(ENOTDIR));
  return out;
}

DirStream::~DirStream() = default;

SysResult<std::optional<DirStream::Entry>> DirStream::next() {
  for (;;) {
    if (pos_ >= end_) {
      // end_ stays 0 only before the first read, which starts the listing over.
      auto more = win32::read_dir_records(win32::handle_of(*fd_), buffer_.get(), kDirBufferSize, end_ == 0);
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::optional<Entry>{};
      pos_ = 0;
      end_ = kDirBufferSize;
    }
    const auto record = win32::dir_record(buffer_.get() + pos_);
    pos_ = record.next == 0 ? end_ : pos_ + record.next;
    if (record.name == L"." || record.name == L"..") continue;
    entry_name_ = win32::narrow(record.name);
    return std::optional<Entry>(Entry{entry_name_, type_of_attributes(record.attributes)});
  }
}

StatResult DirStream::stat_entry(std::string_view name) const { return stat_entry_at(*fd_, std::string(name)); }

SysResult<std::string> DirStream::read_link(std::string_view name) const {
  return read_link_at(*fd_, std::string(name));
}

SysResult<void> DirStream::remove_file(std::string_view name) const {
  return win32::delete_at(win32::handle_of(*fd_), name, true);
}

}  // namespace vellum::platform
