/*
 * Locates a task's backup and its kept versions on the target disk and serves the restore side's
 * reads from there: listing points with totals, browsing one folder, pinning and pruning versions,
 * and splitting a requested path into parts. Each public function starts from
 * locate_restore_point, which turns a task and an optional version stamp into a RestorePointPlace.
 * Folders inside a point are reached through a FolderChain rooted at the target with
 * kBackupLinkText, never by plain path. source_shape supplies the root name and whether the backup
 * holds a single file, and every place depends on it.
 */
#include "backup/restore/restore_points.h"

#include <algorithm>
#include <utility>

#include "backup/layout/path_safety.h"
#include "backup/layout/relative_path.h"
#include "backup/layout/target_disk.h"
#include "backup/messages.h"
#include "backup/progress/counting.h"
#include "backup/versions/version_room.h"
#include "backup/versions/version_thinning.h"
#include "backup/versions/versions.h"
#include "backup/walk/scanner.h"
#include "backup/walk/tree_walk.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "text/sys_error_text.h"
#include "text/utf8.h"

namespace vellum {

using platform::FileStat;
using platform::FileType;

// A desktop source maps to kDesktopRootName. Otherwise, when check_source_path gives no kind, the
// backup decides: a regular file at the file-style root name in the target marks a single-file
// source, and anything else stays a folder.
Result<SourceShape> source_shape(const BackupTask& task, const std::string& target) {
  if (task.source.is_desktop()) {
    auto desktop = desktop_folder();
    if (!desktop) return fail(desktop.error());
    return SourceShape{kDesktopRootName, false, *desktop};
  }
  if (!platform::is_absolute_path(task.source.path)) return fail(kSourceNotAbsolute);
  const std::string source = platform::normalize_lexical(task.source.path);
  SourceKind kind = SourceKind::Folder;
  if (auto checked = check_source_path(source)) {
    kind = *checked;
  } else if (auto st = platform::stat_no_follow(join_path(target, backup_root_name(task.source, SourceKind::File)));
             st && st->type == FileType::Regular) {
    kind = SourceKind::File;
  }
  // For a single file, the default restore destination is the folder holding it, since the file
  // itself is the point's root entry.
  SourceShape shape{backup_root_name(task.source, kind), kind == SourceKind::File, source};
  if (shape.single_file) {
    // A disk path: its parent follows the system's separators and roots.
    shape.source_root = parent_path_text(source).value_or(source);
  }
  return shape;
}

std::expected<FolderRef, ReachFailure> reach_in_point(const RestorePointPlace& place, std::string_view below) {
  FolderChain chain(place.target, true, kBackupLinkText);
  return chain.reach(rel_join(place.rel, below), false);
}

namespace {

// Counts regular files only, with bytes saturating and newest_modified the largest modification
// time seen. A point whose root cannot be reached yields zeros, not an error, and walk errors are
// dropped.
RestorePoint totals_of(const RestorePointPlace& place, std::optional<std::string> version) {
  RestorePoint point{std::move(version), 0, 0, std::nullopt, false};
  auto root = reach_in_point(place, {});
  if (!root) return point;
  auto count = [&](const TreeEntry& e) {
    if (e.st.type != FileType::Regular) return;
    ++point.files;
    point.bytes = saturating_add(point.bytes, e.st.size);
    point.newest_modified = std::max(point.newest_modified.value_or(0), e.st.modified);
  };
  auto ignore = [](const std::string&, const std::string&) {};
  walk_tree(*root, {}, TreeFilter{place.only_name}, count, ignore);
  return point;
}

}  // namespace

// Rejects a NUL, a leading slash, ".." and any part is_plain_name refuses; "." parts are dropped.
// So "a/./b" gives {"a","b"}, while "" and "." give no parts, meaning the whole point.
Result<std::vector<std::string>> restore_path_parts(std::string_view path) {
  const auto refuse = [&] { return fail(kRestorePathInvalid + lossy_text(path)); };
  if (path.find('\0') != std::string_view::npos || path.starts_with('/')) return refuse();
  std::vector<std::string> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == ".." || !platform::is_plain_name(part)) return refuse();
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

// The stamp's form is checked before any disk is touched. For a version, rel is "<versions
// folder>/<root name>/<stamp>". For a folder's current backup it is the root name. For a single
// file's current backup it stays empty, so the point is the target itself and only_name limits
// walks to that file.
Result<RestorePointPlace> locate_restore_point(const BackupTask& task, const std::optional<std::string>& version) {
  if (version && !is_version_name(*version)) return fail(kRestorePointMissing);
  // Whatever reads a backup reads it only where the task's disk is: a bare
  // mount point or another disk holds nothing of it.
  if (auto disk = require_target_disk(task); !disk) return fail(disk.error());
  auto target = resolve_target_dir(task.target_dir);
  if (!target) return fail(target.error());
  auto shape = source_shape(task, *target);
  if (!shape) return fail(shape.error());
  RestorePointPlace place;
  place.target = *target;
  place.backup_root = join_path(*target, shape->root_name);
  place.versions_dir = join_path(*target, kVersionsFolder);
  place.source_root = std::move(shape->source_root);
  if (shape->single_file) place.only_name = shape->root_name;
  if (version) {
    place.rel = std::string(kVersionsFolder) + "/" + shape->root_name + "/" + *version;
  } else if (!shape->single_file) {
    place.rel = shape->root_name;
  }
  return place;
}

Result<std::vector<RestorePoint>> list_restore_points(const BackupTask& task) {
  auto place = locate_restore_point(task, std::nullopt);
  if (!place) return fail(place.error());
  // The current backup always comes first, even when its root cannot be reached, and the versions
  // follow it.
  std::vector<RestorePoint> points{totals_of(*place, std::nullopt)};

  // backup_root is a disk path: its last name follows the system's separator.
  const std::string root_name(place->backup_root.substr(platform::last_separator(place->backup_root) + 1));
  FolderChain chain(place->target, true, kBackupLinkText);
  auto versions = chain.reach(std::string(kVersionsFolder) + "/" + root_name, false);
  if (!versions) return points;
  std::vector<std::string> names = list_version_stamps(**versions);
  std::reverse(names.begin(), names.end());
  for (auto& name : names) {
    auto at = locate_restore_point(task, name);
    // A stamp that locate_restore_point rejects is left out instead of failing the whole list.
    if (!at) continue;
    const bool pinned = is_pinned(**versions, name);
    points.push_back(totals_of(*at, std::move(name)));
    points.back().pinned = pinned;
  }
  return points;
}

Status pin_restore_point(const BackupTask& task, const std::string& stamp, bool pinned) {
  auto place = locate_restore_point(task, stamp);
  if (!place) return fail(place.error());
  FolderChain chain(place->target, true, kBackupLinkText);
  // Pin state is set on the folder holding all of the root's stamps, which is the parent of the
  // version's rel.
  auto of_root = chain.reach(split_parent(place->rel).first, false);
  if (!of_root) return fail(of_root.error().not_found ? kRestorePointMissing : of_root.error().text);
  if (auto set = set_pinned(**of_root, stamp, pinned); !set) {
    if (set.error().not_found()) return fail(kRestorePointMissing);
    return fail(kPinFailed + error_text(set.error()));
  }
  return {};
}

Result<PruneOutcome> prune_task_versions(const BackupTask& task, std::optional<std::uint32_t> older_than_days,
                                         bool dry_run) {
  auto place = locate_restore_point(task, std::nullopt);
  if (!place) return fail(place.error());
  // Pruning works on the same root name the listing uses and takes the current wall time as its
  // reference.
  const std::string root_name(place->backup_root.substr(platform::last_separator(place->backup_root) + 1));
  return prune_versions(place->target, root_name, older_than_days, dry_run, platform::now_wall());
}

Result<std::vector<BrowseEntry>> browse_restore_point(const BackupTask& task, const std::optional<std::string>& version,
                                                      std::string_view path) {
  auto parts = restore_path_parts(path);
  if (!parts) return fail(parts.error());
  auto place = locate_restore_point(task, version);
  if (!place) return fail(place.error());
  auto root = reach_in_point(*place, {});
  if (!root) return fail(root.error().not_found ? kRestorePointMissing : root.error().text);
  // In a single-file point only that file's name may head a path, because the target holds other
  // entries beside it.
  if (!parts->empty() && !place->only_name.empty() && (*parts)[0] != place->only_name) {
    return fail(kRestorePathMissing + std::string(path));
  }
  auto folder = reach_in_point(*place, rel_join(*parts));
  if (!folder) {
    const ReachFailure& why = folder.error();
    if (why.link) return fail(why.text);
    // The parent is probed to tell a path naming a file, which cannot be browsed, apart from one
    // that does not exist.
    if (why.not_found) {
      // ENOTDIR too: tell a file that was asked to be opened from a gap.
      auto parent = reach_in_point(*place, split_parent(rel_join(*parts)).first);
      if (parent && (*parent)->stat_entry(parts->back())) return fail(kRestoreNotFolder + std::string(path));
      return fail(kRestorePathMissing + std::string(path));
    }
    return fail(why.text);
  }
  auto listed = list_tree_folder(*folder, {},
                                 TreeFilter{parts->empty() ? std::string_view(place->only_name) : std::string_view()});
  if (!listed) return fail(listed.error().text());
  std::vector<BrowseEntry> out;
  for (const auto& entry : *listed) {
    // Only folders and regular files are shown; links and special entries are left out.
    if (entry.st.type != FileType::Directory && entry.st.type != FileType::Regular) continue;
    out.push_back({lossy_text(entry.name), entry.st.type == FileType::Directory, entry.st.size, entry.st.modified});
  }
  // Folders come before files, and each group is ordered by its lossy name text.
  std::stable_sort(out.begin(), out.end(), [](const BrowseEntry& a, const BrowseEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  return out;
}

}  // namespace vellum
