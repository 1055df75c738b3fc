#include "platform/folder.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/win32_support.h"

namespace vellum::platform {

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE dir_of(const Folder& folder) { return win32::handle_of(folder.fd()); }

// A folder handle may list and be entered; one that may only be entered
// is taken when listing is refused, as a folder may allow that much.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kTraverseAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// What an opened entry is decides the answer: a reparse point fails with
// ELOOP, anything but a folder with ENOTDIR, as on Linux.
SysResult<Folder> as_folder(HANDLE h, bool follow) {
  FileHandle held(win32::native_of(h));
  auto info = win32::handle_info(h);
  if (!info) return std::unexpected(info.error());
  if (!follow && win32::is_reparse(info->attributes))
    return std::unexpected(win32::sys_error_as(ELOOP, ERROR_CANT_RESOLVE_FILENAME));
  if ((info->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(win32::sys_error(ERROR_DIRECTORY));
  return Folder(std::move(held));
}

SysResult<HANDLE> open_child(HANDLE root, const std::string& name, ACCESS_MASK access) {
  win32::OpenRequest request;
  request.access = access;
  return win32::open_at(root, name, request);
}

SysResult<HANDLE> open_child_folder(HANDLE root, const std::string& name) {
  auto h = open_child(root, name, kFolderAccess);
  if (!h && h.error().code == EACCES) h = open_child(root, name, kTraverseAccess);
  return h;
}

// Gives an open entry a new name in the folder `to_root` (a rename) or a
// second one there (a hard link). The system's rename and link records
// are alike: a head, then the name, relative to the folder's handle.
constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr auto kFileLinkInformation = static_cast<FILE_INFORMATION_CLASS>(11);
// The newer rename takes flags in place of the yes/no of replacing; with
// POSIX semantics a file still open elsewhere (a backup's older copy held
// for its version) is replaced as on Linux. NTFS on Windows 10 and later.
constexpr auto kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kRenameReplace = 0x1;
constexpr ULONG kRenamePosix = 0x2;
// The volume's flag for that rename (FILE_SUPPORTS_POSIX_UNLINK_RENAME).
constexpr DWORD kSupportsPosixRename = 0x400;
constexpr ULONG kRenameIgnoreReadOnly = 0x40;

SysResult<void> set_name_with(HANDLE h, HANDLE to_root, const std::wstring& wide, ULONG flags,
                              FILE_INFORMATION_CLASS kind) {
  std::vector<std::byte> buffer(sizeof(FILE_LINK_INFORMATION) + wide.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_LINK_INFORMATION*>(buffer.data());
  // A yes/no in the older records, flags in the newer one: the same place.
  std::memcpy(buffer.data(), &flags, kind == kFileRenameInformationEx ? sizeof flags : 1);
  info->RootDirectory = to_root;
  info->FileNameLength = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, wide.data(), info->FileNameLength);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = ::NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()), kind);
  if (status < 0) return std::unexpected(win32::nt_error(status));
  return {};
}

SysResult<void> set_name(HANDLE h, HANDLE to_root, const std::string& to_name, bool replace,
                         FILE_INFORMATION_CLASS kind) {
  if (!win32::is_plain_name(to_name)) return std::unexpected(win32::sys_error(ERROR_INVALID_NAME));
  const std::wstring wide = win32::widen(to_name);
  if (kind == kFileRenameInformation) {
    const ULONG flags = kRenamePosix | kRenameIgnoreReadOnly | (replace ? kRenameReplace : 0);
    auto renamed = set_name_with(h, to_root, wide, flags, kFileRenameInformationEx);
    // Older systems, FAT and exFAT know only the plain rename.
    if (renamed || (renamed.error().code != EINVAL && renamed.error().code != ENOTSUP)) return renamed;
  }
  return set_name_with(h, to_root, wide, replace ? 1 : 0, kind);
}

// A read-only file in the way of a replacing rename: the backup's own
// older copy, which a new copy is meant to replace.
bool clear_read_only(HANDLE root, const std::string& name) {
  auto h = open_child(root, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (!h) return false;
  FILE_BASIC_INFO basic{};
  bool cleared = false;
  if (::GetFileInformationByHandleEx(*h, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO change{};
    change.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    cleared = ::SetFileInformationByHandle(*h, FileBasicInfo, &change, sizeof change) != 0;
  }
  ::CloseHandle(*h);
  return cleared;
}

SysResult<void> rename_entry_with(const Folder& from, const std::string& from_name, const Folder& to,
                                  const std::string& to_name, bool replace) {
  auto h = open_child(dir_of(from), from_name, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  if (!h) return std::unexpected(h.error());
  auto renamed = set_name(*h, dir_of(to), to_name, replace, kFileRenameInformation);
  if (!renamed && replace && renamed.error().native == ERROR_ACCESS_DENIED && clear_read_only(dir_of(to), to_name)) {
    renamed = set_name(*h, dir_of(to), to_name, replace, kFileRenameInformation);
  }
  ::CloseHandle(*h);
  return renamed;
}

}  // namespace

SysResult<Folder> Folder::open(const std::string& path, bool follow_last) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_last) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const std::wstring wide = win32::long_path(path);
  HANDLE h = ::CreateFileW(wide.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    h = ::CreateFileW(wide.c_str(), kTraverseAccess, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_sys_error());
  return as_folder(h, follow_last);
}

SysResult<Folder> Folder::open_folder(const std::string& name) const {
  auto h = open_child_folder(dir_of(*this), name);
  if (!h) return std::unexpected(h.error());
  return as_folder(*h, false);
}

SysResult<void> Folder::make_folder(const std::string& name) const {
  win32::OpenRequest request;
  request.access = FILE_READ_ATTRIBUTES;
  request.disposition = FILE_CREATE;
  request.options = FILE_DIRECTORY_FILE;
  auto h = win32::open_at(dir_of(*this), name, request);
  if (!h) return std::unexpected(h.error());
  ::CloseHandle(*h);
  return {};
}

StatResult Folder::stat_entry(const std::string& name) const { return stat_entry_at(fd_.get(), name); }

SysResult<SourceFile> Folder::open_source_entry(const std::string& name) const {
  SysError error(injected_fault(FaultPoint::OpenSource, name));
  HANDLE h = nullptr;
  if (error.code == 0) {
    auto opened = open_child(dir_of(*this), name, GENERIC_READ);
    if (opened) {
      h = *opened;
    } else {
      error = opened.error();
    }
  }
  if (error.code != 0) {
    const auto st = stat_entry(name);
    // A folder that may be entered but not read still is a folder.
    if (st && st->type == FileType::Directory) {
      SourceFile dir;
      dir.is_directory = true;
      return dir;
    }
    if (st && st->type == FileType::Symlink) return sys_fail(ELOOP, SysReason::IsLink);
    return std::unexpected(error);
  }
  FileHandle file(win32::native_of(h));
  auto info = win32::handle_info(h);
  if (!info) return std::unexpected(info.error());
  if (win32::is_reparse(info->attributes)) return sys_fail(ELOOP, SysReason::IsLink);
  SourceFile out;
  if ((info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out.is_directory = true;
    // Kept open: the folder's attributes are read from it.
    out.file = std::move(file);
    return out;
  }
  if ((info->attributes & FILE_ATTRIBUTE_DEVICE) != 0 || ::GetFileType(h) != FILE_TYPE_DISK) {
    return sys_fail(EINVAL, SysReason::NotRegular);
  }
  out.file = std::move(file);
  out.size = info->size;
  out.allocated = info->allocated;
  out.mode = win32::mode_of(info->attributes);
  out.modified = info->modified;
  out.changed = info->changed;
  return out;
}

SysResult<FileHandle> Folder::create_new_file(const std::string& name, std::uint32_t mode) const {
  if (const int err = injected_fault(FaultPoint::CreateTemp, name)) return sys_fail(err);
  win32::OpenRequest request;
  // WRITE_DAC: the copy is given its source's own ACL entries.
  request.access = GENERIC_READ | GENERIC_WRITE | WRITE_DAC;
  request.disposition = FILE_CREATE;
  request.options = FILE_NON_DIRECTORY_FILE;
  // Read-only is the one permission a file keeps on Windows; this handle
  // may write all the same, as it created the file.
  request.attributes = (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  auto h = win32::open_at(dir_of(*this), name, request);
  if (!h) return std::unexpected(h.error());
  return FileHandle(win32::native_of(*h));
}

FileHandle Folder::hold_existing(const std::string& name) const {
  // Only a rename with POSIX semantics replaces a file that is still open;
  // the plain rename, all that FAT, exFAT and older systems have, refuses
  // it. There the old file is let go of at the rename itself.
  DWORD flags = 0;
  if (!::GetVolumeInformationByHandleW(dir_of(*this), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
      (flags & kSupportsPosixRename) == 0) {
    return FileHandle();
  }
  auto h = open_child(dir_of(*this), name, FILE_READ_ATTRIBUTES);
  return h ? FileHandle(win32::native_of(*h)) : FileHandle();
}

SysResult<void> Folder::remove_entry(const std::string& name) const {
  if (const int err = injected_fault(FaultPoint::Remove, name)) return sys_fail(err);
  return win32::delete_at(dir_of(*this), name, false);
}

SysResult<void> Folder::set_mode_and_time(const std::string& name, std::uint32_t mode, WallTime modified) const {
  auto h = open_child(dir_of(*this), name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (!h) return std::unexpected(h.error());
  FileHandle held(win32::native_of(*h));
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(*h, FileBasicInfo, &basic, sizeof basic)) return win32::fail_last();
  if (win32::is_reparse(basic.FileAttributes)) return sys_fail(ELOOP);
  FILE_BASIC_INFO change{};  // zero times are left as they are
  change.LastWriteTime.QuadPart = win32::ticks_of_wall(modified);
  DWORD attributes = basic.FileAttributes & ~FILE_ATTRIBUTE_NORMAL;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    attributes = (mode & 0222) == 0 ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~FILE_ATTRIBUTE_READONLY;
  }
  change.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!::SetFileInformationByHandle(*h, FileBasicInfo, &change, sizeof change)) return win32::fail_last();
  return {};
}

// Links of a source are skipped on this system (see links_kept), so none
// is ever made, read or timed here.
SysResult<void> Folder::make_link(const std::string& /*name*/, const std::string& /*target*/) const {
  return std::unexpected(win32::sys_error(ERROR_NOT_SUPPORTED));
}

SysResult<std::string> Folder::read_link(const std::string& name) const { return read_link_at(fd(), name); }

SysResult<void> Folder::set_link_time(const std::string& /*name*/, WallTime /*modified*/) const {
  return std::unexpected(win32::sys_error(ERROR_NOT_SUPPORTED));
}

void Folder::remove_file_quietly(const std::string& name) const { (void)win32::delete_at(dir_of(*this), name, true); }

SysResult<std::vector<Folder::Listed>> Folder::list() const {
  // A handle of its own: a listing's position belongs to the handle, and
  // this folder may be listed from two threads at once.
  const HANDLE h =
      ::ReOpenFile(dir_of(*this), FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_sys_error());
  const FileHandle held(win32::native_of(h));
  std::vector<Listed> out;
  auto listed = win32::for_each_entry(h, [&](std::wstring_view wide, DWORD) {
    std::string name = win32::narrow(wide);
    auto st = stat_entry(name);
    out.push_back(Listed{std::move(name), std::move(st)});
  });
  if (!listed) return std::unexpected(listed.error());
  return out;
}

SysResult<void> rename_entry(const Folder& from, const std::string& from_name, const Folder& to,
                             const std::string& to_name, OnExisting existing) {
  if (const int err = injected_fault(FaultPoint::Rename, to_name)) return sys_fail(err);
  return rename_entry_with(from, from_name, to, to_name, existing == OnExisting::Replace);
}

SysResult<void> link_entry(const Folder& from, const std::string& from_name, const Folder& to,
                           const std::string& to_name) {
  if (const int err = injected_fault(FaultPoint::Link, to_name)) return std::unexpected(SysError(err));
  // Opened as itself: a reparse point at from_name is linked, never what it names.
  auto h = open_child(dir_of(from), from_name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE);
  if (!h) return std::unexpected(h.error());
  const FileHandle held(win32::native_of(*h));
  return set_name(*h, dir_of(to), to_name, false, kFileLinkInformation);
}

}  // namespace vellum::platform
