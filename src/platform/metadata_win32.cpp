#include "platform/metadata.h"

// windows.h comes before the headers that build on it.
// clang-format off
#include "platform/win32_support.h"

#include <aclapi.h>
// clang-format on

#include <vector>

namespace vellum::platform {

// Windows keeps other metadata than Linux: besides the times and the
// read-only attribute (set with the copy), the hidden, system, archive and
// not-indexed attributes are copied here, and an ACL of the source's own
// (entries not inherited, or inheritance switched off). Owners and
// alternate data streams are not: they are reported as skipped where the
// source has any, as a Linux target that cannot take them is reported, and
// so is an ACL the target's file system (FAT, exFAT) cannot take.

namespace {

constexpr DWORD kCopiedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// An ACL of its own: entries not inherited from the folder above, or
// inheritance switched off. An inherited one comes back by itself.
bool has_own_acl(HANDLE h) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor) !=
      ERROR_SUCCESS) {
    return false;
  }
  bool own = false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0) own = true;
  for (DWORD i = 0; !own && dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (::GetAce(dacl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) == 0) own = true;
  }
  ::LocalFree(descriptor);
  return own;
}

// Gives the target the source's ACL. Its inherited entries are not the
// source's own: the system drops them and inherits the target folder's
// instead, as a file created there would; a protected ACL stays protected.
bool copy_own_acl(HANDLE source, HANDLE target) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(source, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool is_protected =
      ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
  const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                              : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD status = ::SetSecurityInfo(target, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  return status == ERROR_SUCCESS;
}

// Named data streams beside the file's content ("name:stream").
bool has_named_streams(HANDLE h) {
  std::vector<std::uint64_t> buffer(2048);
  if (!::GetFileInformationByHandleEx(h, FileStreamInfo, buffer.data(), static_cast<DWORD>(buffer.size() * 8))) {
    return false;
  }
  const auto* at = reinterpret_cast<const char*>(buffer.data());
  for (;;) {
    const auto* info = reinterpret_cast<const FILE_STREAM_INFO*>(at);
    const std::wstring_view name(info->StreamName, info->StreamNameLength / sizeof(wchar_t));
    if (name != L"::$DATA") return true;
    if (info->NextEntryOffset == 0) return false;
    at += info->NextEntryOffset;
  }
}

}  // namespace

FileHandle open_folder_for_metadata(NativeHandle folder_fd) {
  const HANDLE h =
      ::ReOpenFile(win32::handle_of(folder_fd), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL | WRITE_DAC,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS);
  return h == INVALID_HANDLE_VALUE ? FileHandle() : FileHandle(win32::native_of(h));
}

bool runs_privileged() { return false; }

SysResult<MetadataCopied> copy_metadata(NativeHandle source_fd, NativeHandle target_fd, std::uint32_t, std::uint32_t,
                                        bool) {
  const HANDLE source = win32::handle_of(source_fd);
  const HANDLE target = win32::handle_of(target_fd);
  MetadataCopied out;
  FILE_BASIC_INFO from{};
  FILE_BASIC_INFO to{};
  if (!::GetFileInformationByHandleEx(source, FileBasicInfo, &from, sizeof from) ||
      !::GetFileInformationByHandleEx(target, FileBasicInfo, &to, sizeof to)) {
    return win32::fail_last();
  }
  const DWORD wanted = (to.FileAttributes & ~kCopiedAttributes) | (from.FileAttributes & kCopiedAttributes);
  if (wanted != to.FileAttributes) {
    FILE_BASIC_INFO change{};  // zero times are left as they are
    change.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
    if (!::SetFileInformationByHandle(target, FileBasicInfo, &change, sizeof change)) {
      return win32::fail_last();
    }
  }
  if (has_own_acl(source) && !copy_own_acl(source, target)) out.skipped |= skip_bit(MetadataKind::Acls);
  if (has_named_streams(source)) out.skipped |= skip_bit(MetadataKind::Xattrs);
  return out;
}

SysResult<MetadataSkips> set_default_acl(NativeHandle, const std::string&) {
  // copy_metadata never holds an ACL back here.
  return MetadataSkips{0};
}

}  // namespace vellum::platform
