#include "platform/metadata.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/error.h"

namespace vellum::platform {

namespace {

constexpr std::string_view kAclAccess = "system.posix_acl_access";
constexpr std::string_view kAclDefault = "system.posix_acl_default";

bool is_acl(std::string_view name) { return name == kAclAccess || name == kAclDefault; }

// The attributes a user may copy as themselves: their own namespace and ACLs.
bool wanted(std::string_view name, bool privileged) { return privileged || name.starts_with("user.") || is_acl(name); }

// The target's file system (or its mount) does not take this kind at all.
bool not_taken(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM || err == EACCES; }

MetadataKind kind_of(std::string_view name) { return is_acl(name) ? MetadataKind::Acls : MetadataKind::Xattrs; }

// The names fd carries, one after another with a NUL after each.
SysResult<std::string> list_names(int fd) {
  std::string names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t need = ::flistxattr(fd, nullptr, 0);
    if (need < 0) {
      // A source file system without attributes has none to copy.
      if (errno == ENOTSUP || errno == EOPNOTSUPP) return std::string();
      return last_error();
    }
    if (need == 0) return std::string();
    names.resize(static_cast<std::size_t>(need));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno != ERANGE) return last_error();  // ERANGE: the list grew meanwhile
  }
  return sys_fail(ERANGE);
}

// The value of one attribute; nothing when it went away meanwhile.
SysResult<std::optional<std::string>> read_value(int fd, const char* name) {
  std::string value;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t need = ::fgetxattr(fd, name, nullptr, 0);
    if (need < 0) {
      if (errno == ENODATA) return std::optional<std::string>();
      return last_error();
    }
    value.resize(static_cast<std::size_t>(need));
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return std::optional<std::string>(std::move(value));
    }
    if (errno == ENODATA) return std::optional<std::string>();
    if (errno != ERANGE) return last_error();
  }
  return sys_fail(ERANGE);
}

SysResult<MetadataSkips> write_value(int fd, const char* name, const std::string& value) {
  int err = injected_fault(FaultPoint::SetAttribute, name);
  if (err == 0) {
    if (::fsetxattr(fd, name, value.data(), value.size(), 0) == 0) return MetadataSkips{0};
    err = errno;
  }
  if (not_taken(err)) return skip_bit(kind_of(name));
  return sys_fail(err, SysReason::CopyAttribute, name);
}

// Who this process is: asked once, the program never changes identity.
uid_t my_uid() {
  static const uid_t kUid = ::geteuid();
  return kUid;
}
gid_t my_gid() {
  static const gid_t kGid = ::getegid();
  return kGid;
}

// Owner and group as this process may give them.
SysResult<MetadataSkips> copy_owner(int target_fd, std::uint32_t owner, std::uint32_t group) {
  const uid_t me = my_uid();
  const gid_t my_group = my_gid();
  if (me == 0) {
    if (owner == me && group == my_group) return MetadataSkips{0};
    if (::fchown(target_fd, owner, group) == 0) return MetadataSkips{0};
    const int err = errno;
    // FAT and the like have no owners to set (EPERM), or none beyond the mount's (EINVAL).
    if (not_taken(err) || err == EINVAL) return skip_bit(MetadataKind::Owners);
    return sys_fail(err, SysReason::SetOwner);
  }
  // A user keeps the group where they belong to it; the owner is theirs anyway.
  if (group != my_group) (void)::fchown(target_fd, static_cast<uid_t>(-1), group);
  return MetadataSkips{0};
}

}  // namespace

FileHandle open_folder_for_metadata(int folder_fd) {
  return FileHandle(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool runs_privileged() { return my_uid() == 0; }

SysResult<MetadataCopied> copy_metadata(int source_fd, int target_fd, std::uint32_t owner, std::uint32_t group,
                                        bool defer_default_acl) {
  MetadataCopied out;
  // The owner first: giving a file away drops its capabilities, so those come after.
  auto owned = copy_owner(target_fd, owner, group);
  if (!owned) return std::unexpected(owned.error());
  out.skipped |= *owned;
  auto names = list_names(source_fd);
  if (!names) return sys_fail(names.error().code, SysReason::ListAttributes);
  const bool privileged = runs_privileged();
  for (std::size_t at = 0; at < names->size();) {
    const char* name = names->data() + at;
    const std::string_view view(name);
    at += view.size() + 1;
    if (view.empty() || !wanted(view, privileged)) continue;
    // A kind the target refused once is not tried again for this file.
    if ((out.skipped & skip_bit(kind_of(view))) != 0) continue;
    auto value = read_value(source_fd, name);
    if (!value) return sys_fail(value.error().code, SysReason::ReadAttribute, name);
    std::optional<std::string>& got = *value;
    if (!got.has_value()) continue;
    if (defer_default_acl && view == kAclDefault) {
      out.default_acl = std::move(*got);
      continue;
    }
    auto written = write_value(target_fd, name, *got);
    if (!written) return std::unexpected(written.error());
    out.skipped |= *written;
  }
  return out;
}

SysResult<MetadataSkips> set_default_acl(int folder_fd, const std::string& value) {
  const std::string name(kAclDefault);
  return write_value(folder_fd, name.c_str(), value);
}

}  // namespace vellum::platform
