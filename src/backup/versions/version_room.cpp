/*
 * Picks and removes kept versions across every backup on a target to free disk space, and removes
 * one backup's versions on request. room_candidates gathers every unpinned kept entry through
 * all_kept_entries, grades each into worth class 1, 2 or 3, and sorts them by class, then by
 * stamp. plan_reclaim, reclaimable_bytes, make_room and prune_versions all walk that same order.
 * make_room and prune_versions delete through remove_kept_entry and report at most one error per
 * version folder.
 */
#include "backup/versions/version_room.h"

#include <algorithm>
#include <set>
#include <utility>

#include "backup/layout/path_safety.h"
#include "backup/messages.h"
#include "backup/progress/counting.h"
#include "backup/versions/versions.h"
#include "platform/folder.h"
#include "text/size_text.h"

namespace vellum {

namespace {

using platform::FileType;
using platform::Folder;

// <target>/.vellum-versions, when it is there and no link.
platform::SysResult<Folder> open_versions_top(const std::string& target) {
  auto top = Folder::open(target, true);
  if (!top) return top;
  return top->open_folder(kVersionsFolder);
}

// Whether the backup `root_name` on `target` still holds an entry at
// `path` (as a version folder spells it).
bool backup_holds(const Folder& top, const std::string& root_name, const std::string& path) {
  auto root = top.stat_entry(root_name);
  // A missing root means the backup holds nothing, so the caller grades the newest versions of its
  // paths as last copies.
  if (!root) return false;
  // A file root's version keeps the root's own name.
  if (root->type != FileType::Directory) return path == root_name;
  auto folder = top.open_folder(root_name);
  std::size_t from = 0;
  // Opens each folder segment of the path in turn, so "a/b/c" opens a, then b, then stats c; a
  // folder that cannot be opened ends the loop with an empty result, and the answer is false.
  for (auto slash = path.find('/'); folder && slash != std::string::npos; slash = path.find('/', from)) {
    folder = folder->open_folder(path.substr(from, slash - from));
    from = slash + 1;
  }
  return folder && folder->stat_entry(path.substr(from)).has_value();
}

// Every kept entry of every backup on the target, pinned ones included.
std::vector<KeptEntry> all_kept_entries(const Folder& versions) {
  std::vector<KeptEntry> out;
  auto roots = versions.list();
  if (!roots) return out;
  for (const auto& root : *roots) {
    // Only folders are backup roots; stray files and entries whose stat failed are skipped.
    if (!root.stat || root.stat->type != FileType::Directory) continue;
    auto of_root = versions.open_folder(root.name);
    if (!of_root) continue;
    // Passing true keeps pinned entries, so pinned_bytes can sum them; room_candidates drops them
    // itself.
    auto entries = kept_entries(*of_root, root.name, true);
    out.insert(out.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  }
  return out;
}

}  // namespace

std::vector<RoomCandidate> room_candidates(const std::string& target) {
  std::vector<RoomCandidate> out;
  auto top = Folder::open(target, true);
  if (!top) return out;
  auto versions = top->open_folder(kVersionsFolder);
  if (!versions) return out;
  // Ordered by backup, then path, then stamp: each path's row together.
  std::vector<KeptEntry> entries = all_kept_entries(*versions);
  // Computed before pinned entries are dropped, so an unpinned version superseded by a pinned one
  // of the same day still counts as superseded.
  const std::vector<bool> superseded = superseded_within_day(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // An entry is the newest of its row when it is the last entry, or when the next entry differs
    // in path or backup.
    const bool newest_of_path = i + 1 == entries.size() || entries[i + 1].path != entries[i].path ||
                                entries[i + 1].root_name != entries[i].root_name;
    if (entries[i].pinned) continue;
    int worth = 2;
    // superseded_within_day compares paths only, so the backup is checked here too; superseded[i]
    // is true only when entry i+1 exists, which keeps the index in range.
    if (superseded[i] && entries[i + 1].root_name == entries[i].root_name) {
      worth = 1;
    } else if (newest_of_path && !backup_holds(*top, entries[i].root_name, entries[i].path)) {
      worth = 3;
    }
    out.push_back({std::move(entries[i]), worth});
  }
  // Within a class the oldest stamp goes first; backup name and then path break ties, so the order
  // does not depend on listing order.
  std::stable_sort(out.begin(), out.end(), [](const RoomCandidate& a, const RoomCandidate& b) {
    if (a.worth != b.worth) return a.worth < b.worth;
    if (a.entry.stamp != b.entry.stamp) return a.entry.stamp < b.entry.stamp;
    return a.entry.root_name != b.entry.root_name ? a.entry.root_name < b.entry.root_name : a.entry.path < b.entry.path;
  });
  return out;
}

std::uint64_t reclaimable_bytes(const std::string& target) {
  std::uint64_t total = 0;
  for (const auto& c : room_candidates(target)) total = saturating_add(total, c.entry.bytes);
  return total;
}

ReclaimPlan plan_reclaim(const std::string& target, std::uint64_t bytes_to_copy, std::uint64_t free_bytes) {
  ReclaimPlan plan;
  // An empty plan means nothing needs to go.
  if (space_ok(bytes_to_copy, free_bytes)) return plan;
  for (const auto& c : room_candidates(target)) {
    ++plan.files;
    plan.bytes = saturating_add(plan.bytes, c.entry.bytes);
    if (c.last_copy()) {
      ++plan.last_copies;
      plan.last_copies_bytes = saturating_add(plan.last_copies_bytes, c.entry.bytes);
    }
    // Stops at the shortest run of candidates from the front whose bytes, added to the free space,
    // pass space_ok. Example: if free space plus 4 + 4 bytes passes, the plan is two files and 8
    // bytes.
    if (space_ok(bytes_to_copy, saturating_add(free_bytes, plan.bytes))) return plan;
  }
  // When even all candidates fall short, the plan is empty, just as make_room then removes
  // nothing.
  return {};
}

std::string reclaim_text(std::uint64_t files, std::uint64_t bytes, std::uint64_t last_copies,
                         std::uint64_t last_copies_bytes) {
  std::string out = "将删除 " + std::to_string(files) + " 个旧版本文件（" + format_size(bytes) + "）";
  if (last_copies > 0) {
    out +=
        "，其中 " + std::to_string(last_copies) + " 个是已删除文件的最后副本（" + format_size(last_copies_bytes) + "）";
  }
  return out;
}

std::uint64_t pinned_bytes(const std::string& target) {
  std::uint64_t total = 0;
  auto versions = open_versions_top(target);
  if (!versions) return total;
  for (const auto& entry : all_kept_entries(*versions)) {
    if (entry.pinned) total = saturating_add(total, entry.bytes);
  }
  return total;
}

RoomMade make_room(const std::string& target, std::uint64_t bytes_to_copy, std::uint64_t free_bytes) {
  RoomMade room;
  room.free_bytes = free_bytes;
  if (space_ok(bytes_to_copy, free_bytes)) return room;
  const auto candidates = room_candidates(target);
  std::uint64_t could_free = 0;
  for (const auto& c : candidates) could_free = saturating_add(could_free, c.entry.bytes);
  // Old versions are given up for a run that then goes ahead, never for
  // one that would fail all the same.
  if (!space_ok(bytes_to_copy, saturating_add(free_bytes, could_free))) return room;
  auto versions = open_versions_top(target);
  if (!versions) return room;
  // Keyed by backup and stamp: failed_folders limits errors to one per version folder, and
  // touched_folders records the folders that lost an entry.
  std::set<std::pair<std::string, std::string>> failed_folders;
  std::set<std::pair<std::string, std::string>> touched_folders;
  for (const auto& c : candidates) {
    const KeptEntry& e = c.entry;
    std::string error;
    if (auto of_root = versions->open_folder(e.root_name)) {
      error = remove_kept_entry(*of_root, e);
    } else {
      error = of_root.error().text();
    }
    if (error.empty()) {
      ++room.files;
      if (c.last_copy()) ++room.last_copies;
      room.removed_bytes = saturating_add(room.removed_bytes, e.bytes);
      room.removed_paths.push_back(kept_path_text(target, e, false));
      touched_folders.emplace(e.root_name, e.stamp);
    } else if (failed_folders.emplace(e.root_name, e.stamp).second) {
      room.errors.push_back(kPruneFailed + kept_path_text(target, e, true) + ": " + error);
    }
    auto measured = free_space_bytes(target);
    // When free space cannot be measured, it is estimated by adding the removed entry's bytes; a
    // failed removal adds nothing.
    room.free_bytes = measured ? *measured : saturating_add(room.free_bytes, error.empty() ? e.bytes : 0);
    if (space_ok(bytes_to_copy, room.free_bytes)) break;
  }
  // A touched folder that is gone was emptied and removed by remove_kept_entry climbing upward;
  // only those folders count in removed.
  for (const auto& [root_name, stamp] : touched_folders) {
    auto of_root = versions->open_folder(root_name);
    if (of_root && !of_root->stat_entry(stamp)) ++room.removed;
  }
  return room;
}

PruneOutcome prune_versions(const std::string& target, const std::string& root_name,
                            std::optional<std::uint32_t> older_than_days, bool dry_run, platform::WallTime now) {
  PruneOutcome out;
  auto versions = open_versions_top(target);
  if (!versions) return out;
  auto of_root = versions->open_folder(root_name);
  if (!of_root) return out;
  std::set<std::string> failed_folders;
  // room_candidates leaves out pinned folders, so pruning never touches them; it spans every
  // backup, hence the root filter.
  for (const auto& c : room_candidates(target)) {
    const KeptEntry& e = c.entry;
    if (e.root_name != root_name) continue;
    if (older_than_days) {
      const auto at = version_stamp_time(e.stamp);
      // When an age is given, entries whose stamp cannot be read as a time are kept. Example: with
      // older_than_days 7, any version less than 604800 seconds old is skipped.
      if (!at || now.seconds - at->seconds < static_cast<std::int64_t>(*older_than_days) * 86400) continue;
    }
    // A dry run counts exactly as a real run would, but it removes nothing and lists no paths.
    if (!dry_run) {
      if (std::string error = remove_kept_entry(*of_root, e); !error.empty()) {
        if (failed_folders.insert(e.stamp).second)
          out.errors.push_back(kPruneFailed + kept_path_text(target, e, true) + ": " + error);
        // A failed entry is left out of the counts.
        continue;
      }
      out.removed_paths.push_back(kept_path_text(target, e, false));
    }
    ++out.files;
    out.bytes = saturating_add(out.bytes, e.bytes);
    if (c.last_copy()) {
      ++out.last_copies;
      out.last_copies_bytes = saturating_add(out.last_copies_bytes, e.bytes);
    }
  }
  return out;
}

}  // namespace vellum
