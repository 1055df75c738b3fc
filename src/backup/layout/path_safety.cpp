/*
 * Decides where a backup task may read and write, reading the file system through stat calls and
 * never writing. resolve_target_dir canonicalises the deepest existing part of the target and
 * appends the missing names. check_containment refuses a source and target that are equal or
 * nested, comparing both the path text and the folders' device and inode. on_same_disk and
 * free_space_bytes climb from a path to its nearest existing parent before asking the system about
 * its disk.
 */
#include "backup/layout/path_safety.h"

#include <optional>
#include <vector>

#include "backup/layout/relative_path.h"
#include "backup/messages.h"
#include "platform/file_info.h"
#include "platform/mounts.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "text/text_case.h"
#include "text/utf8.h"

namespace vellum {

namespace {

using platform::FileType;

// The text after the last separator, or the whole path when it has none: "/a/b/c" gives "c".
std::string last_name(std::string_view path) {
  const auto slash = platform::last_separator(path);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A path as containment checks compare it.
std::string comparable(std::string_view path) {
  // On systems that fold case, both sides are lower-cased, so "/Data" and "/data" compare equal.
  return platform::kNamesFoldCase ? to_lower_full(path) : std::string(path);
}

// Whether `outer` (an existing folder) is `inner` or one of the folders on
// its way, told by the entries themselves: a file system that folds case,
// or another path to the same folder, is seen through.
bool on_the_way(const std::string& outer, const std::string& inner) {
  const auto folder = platform::stat_follow(outer);
  // An inode of 0 gives no usable identity, so nothing is matched against it.
  if (!folder || folder->inode == 0) return false;
  std::optional<std::string> current = inner;
  while (current) {
    if (const auto st = platform::stat_follow(*current);
        st && st->device == folder->device && st->inode == folder->inode) {
      return true;
    }
    // Climbs to the root, where parent_path_text gives nothing; parents that do not exist fail
    // their stat and are passed over.
    current = parent_path_text(*current);
  }
  return false;
}

}  // namespace

bool path_contains(std::string_view outer, std::string_view inner) {
  // Example: outer "/a/b" and inner "/a/bc" share a prefix, but outer does not end in a separator
  // and inner[4] is 'c', so the result is false. Outer "/" and inner "/x" give true.
  if (!inner.starts_with(outer)) return false;
  if (inner.size() == outer.size()) return true;
  return (!outer.empty() && platform::is_path_separator(outer.back())) ||
         platform::is_path_separator(inner[outer.size()]);
}

bool on_same_disk(const std::string& source, const std::string& target) {
  std::optional<std::string> existing = target;
  while (existing && !platform::stat_follow(*existing)) existing = parent_path_text(*existing);
  // No existing parent exists at all, so the disk is unknown and the answer is false.
  if (!existing) return false;
  const auto source_device = platform::device_of(source);
  const auto target_device = platform::device_of(*existing);
  // If either device cannot be read, the result is false.
  return source_device && target_device && *source_device == *target_device;
}

bool space_ok(std::uint64_t bytes_to_copy, std::uint64_t free_bytes) {
  if (bytes_to_copy == 0) return true;
  std::uint64_t needed = 0;
  // Saturates instead of wrapping, so a byte count near UINT64_MAX passes only when free_bytes is
  // UINT64_MAX.
  if (__builtin_add_overflow(bytes_to_copy, kSpaceMargin, &needed)) needed = UINT64_MAX;
  return free_bytes >= needed;
}

Result<std::string> resolve_target_dir(std::string_view target_dir) {
  if (!platform::is_absolute_path(target_dir)) return fail(kTargetNotAbsolute);
  std::string absolute = platform::normalize_lexical(target_dir);
  // Names are pushed from the deepest level up, so they are appended in reverse order.
  std::vector<std::string> missing;  // nearest the existing folder last
  std::string current = absolute;
  for (;;) {
    auto info = platform::stat_follow(current);
    if (info) {
      if (info->type != FileType::Directory) return fail(kTargetNotFolder);
      auto canonical = platform::canonical_path(current);
      if (!canonical) return fail(kTargetResolveFailed + canonical.error().text());
      std::string resolved = std::move(*canonical);
      // Example: "/mnt/d/a/b", where "/mnt/d" exists with canonical path "/media/x". Here missing
      // is ["b","a"], and the result is "/media/x/a/b".
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved = join_path(resolved, *it);
      return resolved;
    }
    // Only a not-found error lets the walk go on upward; any other read error stops it.
    if (!info.error().not_found()) {
      return fail(kTargetReadFailed + info.error().text());
    }
    auto parent = parent_path_text(current);
    // With no existing parent up to the root, the lexically normalised path is returned as is.
    if (!parent) return absolute;
    missing.push_back(last_name(current));
    current = std::move(*parent);
  }
}

Result<SourceKind> check_source_path(std::string_view source_path) {
  const std::string path(source_path);
  if (!platform::is_absolute_path(path)) return fail(kSourceMustBeReal);
  // Only the entry named itself is checked for being a link; folders above it are followed.
  if (auto own = platform::stat_no_follow(path); own && own->type == FileType::Symlink) return fail(kSourceMustBeReal);
  auto info = platform::stat_follow(path);
  // Any failure to stat the path is reported as a missing source.
  if (!info) return fail(kSourceMissing + path);
  if (info->type == FileType::Regular) return SourceKind::File;
  if (info->type == FileType::Directory) return SourceKind::Folder;
  return fail(kSourceUnsupported + path);
}

Status check_containment(std::string_view source_path, std::string_view resolved_target) {
  auto canonical = platform::canonical_path(std::string(source_path));
  if (!canonical) return fail(kSourceResolveFailed + canonical.error().text());
  const std::string source = comparable(*canonical);
  const std::string target = comparable(resolved_target);
  const std::string target_text(resolved_target);
  // The text checks catch nesting by name. The two on_the_way walks catch the same folder reached
  // by another path; a target that does not exist yet is compared through its existing parents.
  if (path_contains(source, target) || path_contains(target, source) || on_the_way(*canonical, target_text) ||
      on_the_way(target_text, *canonical)) {
    return fail(kSourceTargetNested);
  }
  return {};
}

Status check_backup_root_link(std::string_view backup_root_path) {
  const std::string path(backup_root_path);
  // The entry itself is checked without following it; only a link there is refused.
  if (auto own = platform::stat_no_follow(path); own && own->type == FileType::Symlink) {
    return fail(kBackupRootIsLink + lossy_text(path));
  }
  return {};
}

Result<std::uint64_t> free_space_bytes(std::string_view path) {
  std::optional<std::string> current = std::string(path);
  while (current && !platform::stat_follow(*current)) current = parent_path_text(*current);
  if (!current) return fail(kTargetDiskUnknown);
  auto free_bytes = platform::free_space(*current);
  if (!free_bytes) return fail(kFreeSpaceFailed + free_bytes.error().text());
  return *free_bytes;
}

}  // namespace vellum
