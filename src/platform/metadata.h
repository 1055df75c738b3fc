#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/file_copy.h"

namespace vellum::platform {

// What a copy keeps beside a file's bytes: its owner and group, its
// extended attributes and, among them, its POSIX ACLs. What the target's
// file system cannot take is left out and reported by kind, not as an error.

// One bit per kind of metadata a target could not take.
enum class MetadataKind : std::uint8_t { Xattrs = 1, Acls = 2, Owners = 4, HardLinks = 8 };
using MetadataSkips = std::uint8_t;

constexpr MetadataSkips skip_bit(MetadataKind kind) { return static_cast<MetadataSkips>(kind); }

struct MetadataCopied {
  MetadataSkips skipped = 0;
  // A folder's default ACL, when the caller asked to set it later: given
  // before the folder is filled, it would be inherited by every file
  // created in it instead of each keeping its own.
  std::optional<std::string> default_acl;
};

// Copies owner and group, then the extended attributes, from one open file
// or folder to another, both by descriptor (so never through a link).
// Running as root, the owner is kept and every namespace is copied;
// otherwise the group is kept where the user may give it, and only
// `user.*` attributes and ACLs are copied. `owner`/`group` are the
// source's, as its fstat gave them.
[[nodiscard]] SysResult<MetadataCopied> copy_metadata(NativeHandle source_fd, NativeHandle target_fd,
                                                      std::uint32_t owner, std::uint32_t group, bool defer_default_acl);

// Gives a folder the default ACL copy_metadata held back.
[[nodiscard]] SysResult<MetadataSkips> set_default_acl(NativeHandle folder_fd, const std::string& value);

// A descriptor of the folder a Folder handle names, through which its owner
// and attributes can be set (a Folder's own handle only names it); a
// closed handle when the folder cannot be opened.
[[nodiscard]] FileHandle open_folder_for_metadata(NativeHandle folder_fd);

// Whether this process may give files away and set every attribute namespace.
[[nodiscard]] bool runs_privileged();

}  // namespace vellum::platform
