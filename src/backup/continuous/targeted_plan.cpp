/*
 * Builds a backup plan from a list of changed source-relative paths, without walking either tree,
 * and applies it. TargetedPlanner holds one FolderChain into the source and one into the backup.
 * For each changed path, look reads the entry on both sides and compare chooses Create, Update or
 * Delete, recursing through compare_folder and delete_tree. planned_ keeps one item per backup
 * path, and walked_ records folders already compared in full so that later paths inside them are
 * skipped. build_targeted_plan runs plan_path for every path, then fills in the counts, space and
 * deletion-guard verdict; execute_targeted_task falls back to execute_task when no plan comes
 * back.
 */
#include "backup/continuous/targeted_plan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backup/cancel_flag.h"
#include "backup/continuous/change_collector.h"
#include "backup/copy/applier.h"
#include "backup/engine.h"
#include "backup/layout/path_safety.h"
#include "backup/layout/relative_path.h"
#include "backup/layout/target_disk.h"
#include "backup/layout/temp_name.h"
#include "backup/messages.h"
#include "backup/plan/deletion_guard.h"
#include "backup/plan/plan.h"
#include "backup/progress/progress_meter.h"
#include "backup/progress/run_observer.h"
#include "backup/verify/checksum_index.h"
#include "backup/versions/versions.h"
#include "backup/walk/exclude.h"
#include "backup/walk/folder_chain.h"
#include "backup/walk/scanner.h"
#include "platform/clock.h"
#include "platform/file_info.h"
#include "platform/folder.h"
#include "store/model.h"
#include "store/records.h"
#include "text/result.h"
#include "text/text_case.h"
#include "text/utf8.h"

namespace vellum {

namespace {

using platform::FileType;

// An entry as one side has it now; `gone` when nothing that is backed up
// is there (a link or special file in the source counts as gone).
struct Seen {
  // Defaults to true, so a default-built Seen{} means nothing backed up stands there; look returns
  // it for every not-found case.
  bool gone = true;
  // Meaningful only when gone is false.
  platform::FileStat stat;
  std::string link_target;  // of a link, kept as itself where the system keeps links
};

// Collects items over successive plan_path calls; they stay in items_ until take_items moves them
// out, and the planned_ and walked_ sets persist across those calls.
class TargetedPlanner {
 public:
  // sources_ and backups_ are built from source_ and target_, which works because those members
  // are declared, and so initialized, before the chains.
  TargetedPlanner(std::string source, std::string target, std::string root_name, bool mirror,
                  const std::vector<std::string>& excludes)
      : source_(std::move(source)),
        target_(std::move(target)),
        root_name_(std::move(root_name)),
        mirror_(mirror),
        excludes_(excludes),
        sources_(source_, false, kSourceLinkText),
        backups_(target_, true, kTargetLinkText) {}

  Status plan_path(const std::string& rel);
  // Counts every entry below the backup root that is not excluded and has no temporary name; the
  // deletion guard weighs deletions against this total.
  Result<std::uint64_t> count_backup() { return count_below(""); }
  Result<bool> source_empty();
  // Moves the items out, leaving items_ moved-from, so it is meant to be called once, after the
  // last plan_path.
  std::vector<PlanItem> take_items() { return std::move(items_); }

 private:
  // Maps a source-relative path into the backup by prefixing the root name: with root "Docs",
  // "a/b" becomes "Docs/a/b" and "" becomes "Docs".
  std::string bak_rel(std::string_view rel) const {
    return rel.empty() ? root_name_ : root_name_ + "/" + std::string(rel);
  }
  Result<Seen> look(FolderChain& chain, const std::string& folder, const std::string& name, bool backup);
  Status ensure_folders(std::string_view rel);
  Status compare(const std::string& rel, const Seen& src, const Seen& bak);
  Status compare_folder(const std::string& rel, bool backup_missing = false);
  Status delete_tree(const std::string& rel, const Seen& bak);
  Result<std::uint64_t> count_below(const std::string& rel);
  void add(PlanAction action, const std::string& rel, const Seen& seen);

  std::string source_;
  std::string target_;
  std::string root_name_;
  bool mirror_;
  bool keep_links_ = platform::links_kept();
  ExcludeMatcher excludes_;
  FolderChain sources_;
  FolderChain backups_;
  std::vector<PlanItem> items_;
  // Paths already planned, so that overlapping changes give one item each.
  std::unordered_set<std::string> planned_;
  std::set<std::string> walked_;  // folders compared in full
};

// Reaches the folder on the chosen side, then stats the one name. A missing folder, entry or link
// text yields a gone Seen instead of an error, since a changed path may have vanished since it was
// reported.
Result<Seen> TargetedPlanner::look(FolderChain& chain, const std::string& folder, const std::string& name,
                                   bool backup) {
  auto dir = chain.reach(backup ? bak_rel(folder) : folder, false);
  if (!dir) {
    if (dir.error().not_found) return Seen{};
    return fail(std::move(dir.error().text));
  }
  auto st = (*dir)->stat_entry(name);
  if (!st) {
    if (st.error().not_found()) return Seen{};
    const std::string where =
        backup ? join_path(target_, bak_rel(rel_join(folder, name))) : join_path(source_, rel_join(folder, name));
    return fail(lossy_text(where) + ": " + st.error().text());
  }
  // With links kept, a link on either side is read and compared by its text.
  if (st->type == FileType::Symlink && keep_links_) {
    auto text = (*dir)->read_link(name);
    if (!text) {
      if (text.error().not_found()) return Seen{};
      const std::string where =
          backup ? join_path(target_, bak_rel(rel_join(folder, name))) : join_path(source_, rel_join(folder, name));
      return fail(lossy_text(where) + ": " + text.error().text());
    }
    return Seen{false, *st, std::move(*text)};
  }
  // With links not kept, a link in the backup stops the whole plan, while a link in the source
  // counts as gone.
  if (st->type == FileType::Symlink && backup) {
    return fail(kTargetLinkText + lossy_text(join_path(target_, bak_rel(rel_join(folder, name)))));
  }
  // Special files are treated as absent on both sides.
  if (st->type != FileType::Regular && st->type != FileType::Directory) return Seen{};
  return Seen{false, *st};
}

// The first item added for a backup path wins; any later action for the same path is dropped
// silently.
void TargetedPlanner::add(PlanAction action, const std::string& rel, const Seen& seen) {
  const platform::FileStat& stat = seen.stat;
  const std::string raw = bak_rel(rel);
  if (!planned_.insert(raw).second) return;
  PlanItem item;
  item.action = action;
  item.relative_path = lossy_text(raw);
  // The raw path is kept only when lossy_text changed it, so the applier can still reach the real
  // name.
  if (item.relative_path != raw) item.raw_relative_path = raw;
  const bool file = stat.type != FileType::Directory;
  const bool link = stat.type == FileType::Symlink;
  // Folders and links carry size 0, so only regular-file bytes count toward what is copied.
  item.size = file && !link ? stat.size : 0;
  // Delete items carry no source path or file identity, only the target path.
  if (action != PlanAction::Delete) {
    item.source_path = lossy_text(join_path(source_, rel));
    if (link) {
      item.link_target = seen.link_target;
      item.link_modified = stat.modified;
      item.link_nanos = stat.modified_nanos;
    } else if (file) {
      // Unallocated bytes, for example size 10000 with 4096 allocated gives 5904; when allocated
      // is at least size it gives 0 instead of wrapping.
      item.holes = stat.allocated < stat.size ? stat.size - stat.allocated : 0;
      item.device = stat.device;
      item.inode = stat.inode;
      item.links = stat.links;
    }
  }
  item.target_path = lossy_text(join_path(target_, raw));
  items_.push_back(std::move(item));
}

// The folders above a changed path that the backup lacks come first, as
// a full plan has them.
Status TargetedPlanner::ensure_folders(std::string_view rel) {
  // Visits each prefix that ends before a '/': for "a/b/c" it visits "a" and then "a/b". The last
  // component is left to compare.
  for (std::size_t cut = rel.find('/'); cut != std::string_view::npos; cut = rel.find('/', cut + 1)) {
    const std::string folder(rel.substr(0, cut));
    if (planned_.contains(bak_rel(folder))) continue;
    const auto [parent, name] = split_parent(folder);
    auto bak = look(backups_, std::string(parent), std::string(name), true);
    if (!bak) return fail(bak.error());
    // The backup already has this level, so the next one down is checked.
    if (!bak->gone) continue;
    auto src = look(sources_, std::string(parent), std::string(name), false);
    if (!src) return fail(src.error());
    // The source lacks this folder, or it is not a folder, so nothing deeper is created and this
    // is no error.
    if (src->gone || src->stat.type != FileType::Directory) return {};
    add(PlanAction::Create, folder, *src);
  }
  return {};
}

Status TargetedPlanner::plan_path(const std::string& rel) {
  // The root itself and excluded paths, or paths inside excluded ones, plan nothing.
  if (rel.empty() || excluded_or_inside(excludes_, rel)) return {};
  // Inside a folder compared in full already.
  for (auto it = walked_.upper_bound(rel); it != walked_.begin();) {
    --it;
    if (rel == *it || (rel.size() > it->size() && rel.starts_with(*it) && rel[it->size()] == '/')) return {};
    break;
  }
  const auto [parent, name] = split_parent(rel);
  auto src = look(sources_, std::string(parent), std::string(name), false);
  if (!src) return fail(src.error());
  auto bak = look(backups_, std::string(parent), std::string(name), true);
  if (!bak) return fail(bak.error());
  // Parent folders are ensured only for entries the source has; a removed path needs none.
  if (!src->gone) {
    if (auto made = ensure_folders(rel); !made) return made;
  }
  return compare(rel, *src, *bak);
}

Status TargetedPlanner::compare(const std::string& rel, const Seen& src, const Seen& bak) {
  // A path gone from the source deletes its backup entry only in mirror mode and only when the
  // backup has one.
  if (src.gone) return bak.gone || !mirror_ ? Status{} : delete_tree(rel, bak);
  if (src.stat.type == FileType::Directory && !bak.gone && bak.stat.type == FileType::Symlink) {
    // A kept link where the source has a folder now: it steps aside, never entered.
    add(PlanAction::Create, rel, src);
    // add may have dropped the item as a duplicate, so the flag is set only when the last item
    // really is this path.
    if (!items_.empty() && items_.back().relative_path == lossy_text(bak_rel(rel))) items_.back().replaces_link = true;
    // The backup side is not listed, because that would go through the link.
    return compare_folder(rel, true);
  }
  if (src.stat.type == FileType::Directory) {
    if (bak.gone) add(PlanAction::Create, rel, src);
    return compare_folder(rel);
  }
  if (bak.gone) {
    add(PlanAction::Create, rel, src);
    return {};
  }
  // A link is compared by its text alone; a file in its place, or the reverse, is replaced.
  if (src.stat.type == FileType::Symlink || bak.stat.type == FileType::Symlink) {
    if (src.stat.type == bak.stat.type && src.link_target == bak.link_target) return {};
    add(PlanAction::Update, rel, src);
    return {};
  }
  // Absolute difference of the two times, computed without signed subtraction.
  const std::uint64_t apart = bak.stat.modified > src.stat.modified ? bak.stat.modified - src.stat.modified
                                                                    : src.stat.modified - bak.stat.modified;
  // Equal size and times at most 2 apart count as the same: modified 100 against 102 gives no
  // item, 103 gives Update. A backup folder where the source has a file is always an Update.
  if (bak.stat.type == FileType::Regular && bak.stat.size == src.stat.size && apart <= 2) return {};
  add(PlanAction::Update, rel, src);
  return {};
}

// A folder that appeared or moved: everything inside is compared, names
// matched lower-cased as a full plan matches them, so that on a disk that
// ignores case a renamed "A" never deletes the "a" it just became.
Status TargetedPlanner::compare_folder(const std::string& rel, bool backup_missing) {
  // Marked before anything can fail, so later changed paths inside it are skipped by plan_path.
  walked_.insert(rel);
  auto src_dir = sources_.reach(rel, false);
  if (!src_dir) {
    // The folder vanished after look saw it, so there is nothing to compare.
    if (src_dir.error().not_found) return {};
    return fail(std::move(src_dir.error().text));
  }
  auto listed = (*src_dir)->list();
  if (!listed) return fail(lossy_text(join_path(source_, rel)) + ": " + listed.error().text());
  std::vector<platform::Folder::Listed> backup_listed;
  if (backup_missing) {
    // Nothing of the backup's below it: a link stands there until applied.
  } else if (auto bak_dir = backups_.reach(bak_rel(rel), false); bak_dir) {
    auto got = (*bak_dir)->list();
    // A failed backup listing leaves backup_listed empty, so each source entry is then compared as
    // if new.
    if (got) backup_listed = std::move(*got);
  } else if (!bak_dir.error().not_found) {
    return fail(std::move(bak_dir.error().text));
  }
  std::unordered_set<std::string> source_names;
  for (const auto& entry : *listed) {
    const std::string child = rel_join(rel, entry.name);
    if (excludes_.matches(child)) continue;
    // Lower-cased names are kept only to spare backup entries from mirror deletion below.
    source_names.insert(to_lower_full(entry.name));
    Seen src;
    // Entries with no stat, and special files, stay gone and are skipped.
    if (entry.stat && (entry.stat->type == FileType::Regular || entry.stat->type == FileType::Directory)) {
      src = Seen{false, *entry.stat, {}};
    } else if (entry.stat && entry.stat->type == FileType::Symlink && keep_links_) {
      auto seen = look(sources_, rel, entry.name, false);
      if (!seen) return fail(seen.error());
      src = std::move(*seen);
    }
    if (src.gone) continue;
    Seen bak;
    // Matching here is by exact name; the case-insensitive match is used only for deletions.
    for (const auto& b : backup_listed) {
      if (b.name != entry.name || !b.stat) continue;
      if (b.stat->type == FileType::Symlink && keep_links_) {
        auto seen = look(backups_, rel, b.name, true);
        if (!seen) return fail(seen.error());
        bak = std::move(*seen);
        continue;
      }
      if (b.stat->type == FileType::Symlink)
        return fail(kTargetLinkText + lossy_text(join_path(target_, bak_rel(child))));
      if (b.stat->type == FileType::Regular || b.stat->type == FileType::Directory) bak = Seen{false, *b.stat, {}};
    }
    if (auto done = compare(child, src, bak); !done) return done;
  }
  if (!mirror_) return {};
  for (const auto& b : backup_listed) {
    const std::string child = rel_join(rel, b.name);
    // With source "A.txt" and backup "a.txt", the loop above found no exact match and planned
    // "A.txt" as Create, and this check keeps "a.txt" from being deleted.
    if (!b.stat || excludes_.matches(child) || is_temp_file_name(b.name) ||
        source_names.contains(to_lower_full(b.name))) {
      continue;
    }
    if (auto done = delete_tree(child, Seen{false, *b.stat, {}}); !done) return done;
  }
  return {};
}

// The backup's entry and, for a folder, everything inside it not excluded,
// the contents before their folder.
Status TargetedPlanner::delete_tree(const std::string& rel, const Seen& bak) {
  // Contents are recursed into before add for the folder itself, so their Delete items precede the
  // folder's. Excluded children, temporary names and entries with no stat get no item.
  if (bak.stat.type == FileType::Directory) {
    auto dir = backups_.reach(bak_rel(rel), false);
    if (!dir) return fail(std::move(dir.error().text));
    auto listed = (*dir)->list();
    if (!listed) return fail(lossy_text(join_path(target_, bak_rel(rel))) + ": " + listed.error().text());
    for (const auto& entry : *listed) {
      const std::string child = rel_join(rel, entry.name);
      if (!entry.stat || excludes_.matches(child) || is_temp_file_name(entry.name)) continue;
      // When links are not kept, a link inside a backup folder being deleted stops the plan.
      if (entry.stat->type == FileType::Symlink && !keep_links_)
        return fail(kTargetLinkText + lossy_text(join_path(target_, bak_rel(child))));
      if (auto done = delete_tree(child, Seen{false, *entry.stat, {}}); !done) return done;
    }
  }
  add(PlanAction::Delete, rel, bak);
  return {};
}

// Counts each entry once and descends into folders: a folder holding 2 files and a subfolder with
// 3 files gives 6. An entry with no stat is counted but not descended into.
Result<std::uint64_t> TargetedPlanner::count_below(const std::string& rel) {
  auto dir = backups_.reach(bak_rel(rel), false);
  if (!dir) return fail(std::move(dir.error().text));
  auto listed = (*dir)->list();
  if (!listed) return fail(lossy_text(join_path(target_, bak_rel(rel))) + ": " + listed.error().text());
  std::uint64_t n = 0;
  for (const auto& entry : *listed) {
    const std::string child = rel_join(rel, entry.name);
    if (excludes_.matches(child) || is_temp_file_name(entry.name)) continue;
    ++n;
    if (entry.stat && entry.stat->type == FileType::Directory) {
      auto below = count_below(child);
      if (!below) return below;
      n += *below;
    }
  }
  return n;
}

// True when the source root has no entries, or only excluded ones; at the top level an entry's
// name is its relative path.
Result<bool> TargetedPlanner::source_empty() {
  auto dir = sources_.reach("", false);
  if (!dir) return fail(std::move(dir.error().text));
  auto listed = (*dir)->list();
  if (!listed) return fail(lossy_text(source_) + ": " + listed.error().text());
  return std::none_of(listed->begin(), listed->end(),
                      [&](const platform::Folder::Listed& e) { return !excludes_.matches(e.name); });
}

}  // namespace

// An empty optional means the caller must make a full plan; an error means planning failed.
Result<std::optional<BackupPlan>> build_targeted_plan(const BackupTask& task,
                                                      const std::vector<std::string>& global_excludes,
                                                      const std::vector<std::string>& changed, PlanOptions options) {
  if (task.source.is_desktop()) return std::optional<BackupPlan>();
  std::vector<std::string> excludes = effective_excludes(task, global_excludes);
  // The versions folder is excluded so it is never compared or deleted as a backup entry.
  excludes.emplace_back(kVersionsFolder);
  if (auto disk = require_target_disk(task); !disk) return fail(disk.error());
  auto target = resolve_target_dir(task.target_dir);
  if (!target) return fail(target.error());
  auto kind = check_source_path(task.source.path);
  if (!kind) return fail(kind.error());
  if (*kind != SourceKind::Folder) return std::optional<BackupPlan>();
  const std::string root_name = backup_root_name(task.source, *kind);
  if (root_name == kVersionsFolder) return fail(kReservedRootName);
  if (is_index_file_name(root_name)) return fail(kReservedIndexName);
  auto root = platform::stat_no_follow(join_path(*target, root_name));
  // A missing or non-folder backup root leaves the job to a full plan, which creates it.
  if (!root || root->type != FileType::Directory) return std::optional<BackupPlan>();

  const bool mirror = task.mode == BackupMode::Mirror;
  TargetedPlanner planner(task.source.path, *target, root_name, mirror, excludes);
  for (const auto& rel : changed) {
    // The first path that fails to plan fails the whole plan.
    if (auto done = planner.plan_path(rel); !done) return fail(done.error());
  }
  BackupPlan plan;
  plan.task_id = task.id;
  plan.task_name = task.name;
  plan.mode = task.mode;
  plan.items = planner.take_items();
  plan.roots = PlanRoots{*target, task.source.path, root_name, false, false};
  // bytes_to_copy and delete_count are not set in this function before the lines below read them,
  // so this call has to come first.
  order_and_count(plan);
  auto free_bytes = free_space_bytes(*target);
  // A failed free-space query is taken as 0 bytes free.
  plan.target_free_bytes = free_bytes ? *free_bytes : 0;
  plan.space_ok = space_ok(plan.bytes_to_copy, plan.target_free_bytes);
  if (mirror && plan.delete_count > 0) {
    // The guard weighs this run's deletions against the whole backup, as a
    // full run does: many small runs must not empty it one by one.
    auto entries = planner.count_backup();
    if (!entries) return fail(entries.error());
    auto empty = planner.source_empty();
    if (!empty) return fail(empty.error());
    // The guard receives this run's deletions, the whole backup's entry count and whether the
    // source is empty.
    plan.deletion_guard = deletion_guard_verdict(plan.delete_count, *entries, *empty, options.guard_percent);
  }
  plan.same_disk = on_same_disk(task.source.path, *target);
  return std::optional<BackupPlan>(std::move(plan));
}

TaskSummary execute_targeted_task(const BackupTask& task, const std::vector<std::string>& global_excludes,
                                  const std::vector<std::string>& changed, const CancelFlag& cancel,
                                  RunObserver& observer, const RunSettings& settings) {
  // Taken before planning, so the reported duration includes planning.
  const std::int64_t started = platform::monotonic_ms();
  auto plan = build_targeted_plan(task, global_excludes, changed, PlanOptions{.guard_percent = settings.guard_percent});
  // A planning error becomes a failed summary, and nothing is applied.
  if (!plan) return failed_before_applying(task, plan.error(), started);
  const std::optional<BackupPlan>& targeted = *plan;
  // No targeted plan was possible, so the whole task runs with a full plan.
  if (!targeted.has_value()) return execute_task(task, global_excludes, cancel, observer, settings);
  ProgressMeter meter(observer);
  meter.planning(task.id, task.name);
  // Applied as any full plan is, with the same cancel flag and settings.
  return apply_plan(*targeted, task, cancel, meter, started, settings);
}

}  // namespace vellum
