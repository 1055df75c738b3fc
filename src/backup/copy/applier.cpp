#include "backup/copy/applier.h"

#include <memory>
#include <unordered_set>

#include "backup/copy/copy_ahead.h"
#include "backup/copy/item_driver.h"
#include "backup/copy/kept_metadata.h"
#include "backup/copy/write_throttle.h"
#include "backup/layout/path_safety.h"
#include "backup/layout/target_disk.h"
#include "backup/layout/temp_name.h"
#include "backup/messages.h"
#include "backup/plan/deletion_guard.h"
#include "backup/progress/counting.h"
#include "backup/verify/checksum_index.h"
#include "backup/verify/verify.h"
#include "backup/versions/version_room.h"
#include "backup/versions/version_thinning.h"
#include "backup/versions/versions.h"
#include "backup/walk/folder_chain.h"
#include "platform/clock.h"
#include "platform/content_hash.h"
#include "platform/file_copy.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "text/size_text.h"
#include "text/sys_error_text.h"
#include "text/utf8.h"

namespace vellum {

namespace {

// What applying one plan keeps from item to item.
struct ApplyContext {
  // The applying thread's own way into the backup.
  FolderChain target;
  platform::DeferredRelease replaced;
  // Old entries go to <target>/.vellum-versions/<root>/<stamp>/ when kept.
  bool keep_versions = false;
  RunVersions versions;
  // The target folder's checksum index; none when it could not be opened.
  ChecksumIndex* index = nullptr;
  // The files this run wrote: reading them back right away would read the
  // page cache, and costs a run as much again; the next runs' scrubs do it.
  std::unordered_set<std::string> written;
  // What the target did not take, over the whole run.
  platform::MetadataSkips skipped = 0;
  // Folders' default ACLs, set once the run has filled them.
  std::vector<std::pair<std::string, std::string>> default_acls;
};

void folder_failed(TaskSummary& s, const std::string& path, const std::string& error) {
  ++s.failed;
  s.errors.push_back(kMakeFolderFailed + path + ": " + error);
}

void make_folder_item(const PlanItem& item, TaskSummary& s, ApplyContext& ctx, bool counted) {
  if (auto made = ctx.target.reach(item.disk_relative_path(), true); !made) {
    folder_failed(s, item.target_path, made.error().text);
  } else if (counted && item.action == PlanAction::Create) {
    ++s.copied;
  }
}

// A link of the source, made in the backup as itself: under a temporary
// name first, with the source link's time, then renamed over whatever
// stands at its name (never written through), so a crash leaves the old
// entry or the new link there. A file or older link it replaces steps
// aside into the versions as a replaced file does.
void apply_link_item(const PlanItem& item, const std::string& link_target, TaskSummary& s, ApplyContext& ctx) {
  const auto failed = [&](const std::string& why) {
    ++s.failed;
    ++s.skipped;
    s.errors.push_back(kCopyFailed + item.source_path.value_or(item.relative_path) + " -> " + item.target_path + ": " +
                       why);
  };
  const std::string& rel = item.disk_relative_path();
  const auto [folder_rel, name_view] = split_parent(rel);
  const std::string name(name_view);
  auto folder = ctx.target.reach(folder_rel, false);
  if (!folder) return failed(folder.error().text);
  const platform::Folder& dir = **folder;
  std::string name_text = lossy_text(name);
  if (name_text.empty()) name_text = "link";
  const std::string temp = temp_file_name(name_text, platform::uuid_v4());
  if (auto made = dir.make_link(temp, link_target); !made) return failed(error_text(made.error()));
  // A file system that keeps no time of a link's own still keeps the link.
  (void)dir.set_link_time(temp, platform::WallTime{static_cast<std::int64_t>(item.link_modified), item.link_nanos});
  std::optional<VersionSlot> kept;
  if (item.action == PlanAction::Update && ctx.keep_versions) {
    const auto old = dir.stat_entry(name);
    if (old && (old->type == platform::FileType::Regular || old->type == platform::FileType::Symlink)) {
      auto slot = keep_version(dir, name, rel, ctx.versions);
      if (!slot) {
        dir.remove_file_quietly(temp);
        return failed(slot.error());
      }
      kept = std::move(*slot);
    }
  }
  if (auto moved = platform::rename_entry(dir, temp, dir, name); !moved) {
    dir.remove_file_quietly(temp);
    if (kept) (void)platform::rename_entry(*kept->folder, kept->name, dir, name);
    return failed(error_text(moved.error()));
  }
  ++(item.action == PlanAction::Update ? s.updated : s.copied);
  if (ctx.index == nullptr) return;
  if (kept) ctx.index->move(rel, version_path_of(rel, ctx.versions.stamp));
  // The row holds the link as it stands now, its time as the disk took it.
  const auto made = dir.stat_entry(name);
  const platform::WallTime time =
      made ? platform::WallTime{static_cast<std::int64_t>(made->modified), made->modified_nanos} : platform::WallTime{};
  ctx.written.insert(rel);
  ctx.index->put(IndexRow{rel, link_target.size(), time, platform::link_text_hash(link_target), 0});
}

// Links of the backup whose place a folder of the source takes now: each
// steps aside (into the versions when kept) before the copy pipeline makes
// the first folder, so no folder is ever made or entered through one.
void clear_replaced_links(const BackupPlan& plan, TaskSummary& s, ApplyContext& ctx) {
  for (const auto& item : plan.items) {
    if (!item.replaces_link) continue;
    const std::string& rel = item.disk_relative_path();
    const auto [folder_rel, name_view] = split_parent(rel);
    const std::string name(name_view);
    auto folder = ctx.target.reach(folder_rel, false);
    if (!folder) continue;  // the folder's own item fails and says why
    const auto own = (*folder)->stat_entry(name);
    if (!own || own->type != platform::FileType::Symlink) continue;
    if (ctx.keep_versions) {
      auto kept = keep_version(**folder, name, rel, ctx.versions);
      if (!kept) {
        folder_failed(s, item.target_path, kept.error());
        continue;
      }
      if (ctx.index != nullptr) ctx.index->move(rel, version_path_of(rel, ctx.versions.stamp));
    } else if (auto removed = (*folder)->remove_entry(name); !removed) {
      folder_failed(s, item.target_path, error_text(removed.error()));
    } else if (ctx.index != nullptr) {
      ctx.index->remove(rel);
    }
  }
}

// A folder entry of the plan that has no source path (the backup's root).
void apply_root_folder_item(const PlanItem& item, TaskSummary& s, ApplyContext& ctx) {
  if (item.link_target) {
    apply_link_item(item, *item.link_target, s, ctx);
    return;
  }
  if (item.size > 0) {
    ++s.failed;
    s.errors.push_back(kSourceMissingText + item.relative_path);
    return;
  }
  make_folder_item(item, s, ctx, true);
}

// Puts a staged copy in its target's place, in the folder as the applying
// thread reaches it now: a folder that became a link since it was staged
// stops the item there.
CopyOutcome commit_item(const PlanItem& item, const StagedCopy& staged, ApplyContext& ctx) {
  const auto [folder_rel, name_view] = split_parent(item.disk_relative_path());
  const std::string name(name_view);
  auto folder = ctx.target.reach(folder_rel, false);
  if (!folder) {
    staged.discard();
    return copy_failed(std::move(folder.error().text));
  }
  const bool update = item.action == PlanAction::Update;
  if (!update || !ctx.keep_versions) return commit_copy(staged, **folder, name, update ? &ctx.replaced : nullptr);
  // Only a file steps aside: a folder where the new file goes is no old
  // version of it, and the update fails on it as it always did. (Looked up
  // for updates only: a new file's name is not in the folder, and asking
  // for it waits on the folder's lock while the next files are created.)
  const auto old = (*folder)->stat_entry(name);
  if (!old || (old->type != platform::FileType::Regular && old->type != platform::FileType::Symlink)) {
    return commit_copy(staged, **folder, name, &ctx.replaced);
  }
  // The new content is complete in its temporary file; only now does the
  // old file step aside, so a crash leaves one of them at the name and the
  // old one in the version folder.
  auto kept = keep_version(**folder, name, item.disk_relative_path(), ctx.versions);
  if (!kept) {
    staged.discard();
    return copy_failed(std::move(kept.error()));
  }
  CopyOutcome out = commit_copy(staged, **folder, name, nullptr);
  if (out.kind != CopyOutcome::Kind::Copied) {
    (void)platform::rename_entry(*kept->folder, kept->name, **folder, name);
  } else if (ctx.index != nullptr) {
    ctx.index->move(item.disk_relative_path(), version_path_of(item.disk_relative_path(), ctx.versions.stamp));
  }
  return out;
}

// The row of a file just put in place. Written after the rename: a kill in
// between leaves the old row, whose time no longer fits, or none.
void index_copy(const PlanItem& item, const StagedCopy& staged, ApplyContext& ctx) {
  if (ctx.index == nullptr) return;
  ctx.written.insert(item.disk_relative_path());
  ctx.index->put(IndexRow{item.disk_relative_path(), staged.size, staged.modified, staged.hash,
                          staged.read_back ? platform::now_wall().seconds : 0});
}

// A folder the copy-ahead thread made, with its metadata.
void apply_prepared_folder(const PlanItem& item, PreparedItem& prepared, TaskSummary& s, ApplyContext& ctx) {
  make_folder_item(item, s, ctx, false);
  ctx.skipped |= prepared.folder_metadata.skipped;
  if (prepared.folder_metadata.default_acl) {
    ctx.default_acls.emplace_back(item.disk_relative_path(), std::move(*prepared.folder_metadata.default_acl));
  }
  if (!prepared.error.empty()) {
    ++s.failed;
    s.errors.push_back(kCopyMetadataFailed + item.target_path + ": " + prepared.error);
  }
}

// Counts one copy's outcome; answers whether the copy is in place.
bool count_copy(const PlanItem& item, const CopyOutcome& out, TaskSummary& s) {
  if (out.kind == CopyOutcome::Kind::Copied) {
    s.bytes_copied = saturating_add(s.bytes_copied, out.bytes);
    ++(item.action == PlanAction::Update ? s.updated : s.copied);
    return true;
  }
  ++s.failed;
  ++s.skipped;
  if (out.source_changed) {
    // The backup keeps its old copy; the next run tries again.
    s.errors.push_back(kSourceChangedText + *item.source_path);
  } else if (out.error == kWriteCheckFailedText) {
    s.errors.push_back(kWriteCheckFailedText + item.target_path);
  } else {
    s.errors.push_back(kCopyFailed + *item.source_path + " -> " + item.target_path + ": " + out.error);
  }
  return false;
}

// A copy that could not be staged.
void apply_failed_copy(const PlanItem& item, PreparedItem& prepared, TaskSummary& s) {
  if (prepared.kind == PreparedItem::Kind::ParentFailed) {
    ++s.failed;
    s.errors.push_back(std::move(prepared.error));
    return;
  }
  CopyOutcome out = copy_failed(std::move(prepared.error));
  out.source_changed = prepared.staged.outcome.source_changed;
  count_copy(item, out, s);
}

// Puts a staged copy in place; answers whether it is there.
bool apply_staged_copy(const PlanItem& item, const StagedCopy& staged, TaskSummary& s, ApplyContext& ctx) {
  const CopyOutcome out = commit_item(item, staged, ctx);
  if (out.kind == CopyOutcome::Kind::Copied) index_copy(item, staged, ctx);
  ctx.skipped |= staged.skipped;
  return count_copy(item, out, s);
}

enum class RemoveOutcome { Removed, NotFound, NotEmpty, Failed };
struct RemoveResult {
  RemoveOutcome outcome = RemoveOutcome::Removed;
  std::string error;  // the user's text when Failed
};

RemoveResult remove_item(const PlanItem& item, ApplyContext& ctx) {
  const std::string& rel = item.disk_relative_path();
  const auto [folder_rel, name] = split_parent(rel);
  auto folder = ctx.target.reach(folder_rel, false);
  if (!folder) {
    if (folder.error().not_found) return {RemoveOutcome::NotFound, {}};
    return {RemoveOutcome::Failed, std::move(folder.error().text)};
  }
  const std::string entry(name);
  // A folder is removed only once empty: its files went to the version
  // folder one by one, and excluded ones keep it in place.
  const auto own = (*folder)->stat_entry(entry);
  if (ctx.keep_versions && own && own->type != platform::FileType::Directory) {
    auto kept = keep_version(**folder, entry, rel, ctx.versions);
    if (!kept) return {RemoveOutcome::Failed, std::move(kept.error())};
    if (ctx.index != nullptr) ctx.index->move(rel, version_path_of(rel, ctx.versions.stamp));
    return {};
  }
  auto removed = (*folder)->remove_entry(entry);
  if (removed) {
    ctx.target.forget(rel);
    if (ctx.index != nullptr) ctx.index->remove_under(rel);
    return {};
  }
  if (removed.error().not_found()) return {RemoveOutcome::NotFound, {}};
  if (removed.error().not_empty()) return {RemoveOutcome::NotEmpty, {}};
  return {RemoveOutcome::Failed, error_text(removed.error())};
}

void apply_delete_item(const PlanItem& item, TaskSummary& s, ApplyContext& ctx) {
  // One failure anywhere before holds back every deletion after it: a
  // source entry that could not be read may be among them.
  if (s.failed > 0) {
    ++s.skipped;
    ++s.deletions_held;
    return;
  }
  const auto removed = remove_item(item, ctx);
  switch (removed.outcome) {
    case RemoveOutcome::Removed:
    case RemoveOutcome::NotFound:
      ++s.deleted;
      break;
    case RemoveOutcome::NotEmpty:
      ++s.skipped;
      break;
    case RemoveOutcome::Failed:
      ++s.failed;
      s.errors.push_back(kDeleteFailed + item.target_path + ": " + removed.error);
      break;
  }
}

// Gives the folders made by this run their default ACLs, now that the
// files inside have their own.
void finish_folders(ApplyContext& ctx) {
  for (const auto& [rel, acl] : ctx.default_acls) {
    auto folder = ctx.target.reach(rel, false);
    if (!folder) continue;
    const platform::FileHandle handle = platform::open_folder_for_metadata((*folder)->fd());
    if (!handle.is_open()) continue;
    auto set = platform::set_default_acl(handle.get(), acl);
    if (set) ctx.skipped |= *set;
  }
}

}  // namespace

TaskSummary failed_before_applying(const BackupTask& task, std::string message, std::int64_t started_ms) {
  TaskSummary s;
  s.task_id = task.id;
  s.task_name = task.name;
  s.failed = 1;
  s.errors.push_back(std::move(message));
  s.duration_ms = elapsed_ms(started_ms);
  return s;
}

TaskSummary apply_plan(const BackupPlan& plan, const BackupTask& task, const CancelFlag& cancel, RunObserver& observer,
                       std::int64_t started_ms, const RunSettings& settings) {
  ProgressMeter meter(observer);
  return apply_plan(plan, task, cancel, meter, started_ms, settings);
}

TaskSummary apply_plan(const BackupPlan& plan, const BackupTask& task, const CancelFlag& cancel, ProgressMeter& meter,
                       std::int64_t started_ms, const RunSettings& settings) {
  // The plan's verdict may count on old versions giving way; whether the
  // copy fits is asked of the free space itself.
  RoomMade room;
  room.free_bytes = plan.target_free_bytes;
  if (!space_ok(plan.bytes_to_copy, plan.target_free_bytes) && settings.keep_versions) {
    // Measured afresh: nothing is removed on the word of a failed measurement.
    if (auto measured = free_space_bytes(plan.roots.target)) {
      if (settings.hold_last_copies) {
        const ReclaimPlan would = plan_reclaim(plan.roots.target, plan.bytes_to_copy, *measured);
        if (would.last_copies > 0) {
          TaskSummary held = failed_before_applying(
              task,
              kLastCopiesHeld + reclaim_text(would.files, would.bytes, would.last_copies, would.last_copies_bytes),
              started_ms);
          held.last_copies_held = would;
          return held;
        }
      }
      room = make_room(plan.roots.target, plan.bytes_to_copy, *measured);
    }
  }
  const auto with_room = [&room](TaskSummary s) {
    s.versions_removed = room.removed;
    s.versions_removed_bytes = room.removed_bytes;
    s.versions_removed_paths = std::move(room.removed_paths);
    s.version_files_removed = room.files;
    s.last_copies_removed = room.last_copies;
    s.errors.insert(s.errors.begin(), room.errors.begin(), room.errors.end());
    return s;
  };
  if (!space_ok(plan.bytes_to_copy, room.free_bytes)) {
    return with_room(failed_before_applying(
        task, kNoRoomNeed + format_size(plan.bytes_to_copy) + kNoRoomFree + format_size(room.free_bytes), started_ms));
  }
  // A task tied to its disk never creates its target folder: planning found
  // it holding the marker, and a folder missing now means the disk has just
  // gone, leaving a mount point on another disk.
  FolderRef disk;
  if (task.target_id) {
    auto checked = open_target_disk(task, plan.roots.target);
    if (!checked) return with_room(failed_before_applying(task, checked.error(), started_ms));
    disk = std::move(*checked);
  } else if (auto st = platform::create_directories(platform::path_of_text(task.target_dir)); !st) {
    return with_room(failed_before_applying(task, kMakeTargetFailed + error_text(st.error()), started_ms));
  }

  TaskSummary s = with_room({});
  s.task_id = task.id;
  s.task_name = task.name;
  s.same_disk = plan.same_disk;
  s.excluded_count = plan.excluded_count;
  s.excluded_by_rule = plan.excluded_by_rule;
  s.excluded_paths = plan.excluded_paths;
  ApplyContext ctx{FolderChain(plan.roots.target, true, kTargetLinkText),
                   {},
                   settings.keep_versions,
                   RunVersions{next_version_stamp(plan.roots.target, plan.roots.root_name, platform::now_wall()),
                               FolderChain(plan.roots.target, true, kTargetLinkText)}};
  // Everything below the target goes through the folder checked just now.
  if (disk) {
    ctx.target.adopt_root(disk);
    ctx.versions.chain.adopt_root(disk);
  }
  // A backup without its index still runs: its files are hashed by the next
  // check. (Opened by its path: looked at once more right before.)
  auto index = !disk || target_disk_still_at(task, plan.roots.target, *disk)
                   ? open_checksum_index(plan.roots.target)
                   : Result<std::unique_ptr<ChecksumIndex>>(fail(target_absent_text(task, target_state(task))));
  // The files this run may replace, move or delete, marked in the index
  // before the first of them changes (a new file has no row to go stale).
  std::vector<std::string> intent;
  if (index) {
    ctx.index = index->get();
    for (const auto& item : plan.items) {
      if (item.action != PlanAction::Create) intent.push_back(item.disk_relative_path());
    }
    if (auto marked = ctx.index->mark_pending(intent); !marked) s.errors.push_back(kIndexWriteFailed + marked.error());
  } else {
    s.errors.push_back(index.error());
  }
  // What planning could not read is left as it is in the backup, each one failed item.
  s.failed += plan.failures.size();
  s.skipped += plan.failures.size();
  s.errors.insert(s.errors.end(), plan.failures.begin(), plan.failures.end());
  // A tripped guard holds back every deletion; creates and updates go on.
  const bool hold_deletions = plan.deletion_guard.has_value() && !settings.allow_deletions;
  if (hold_deletions) {
    s.deletion_guard = plan.deletion_guard;
    s.errors.push_back(deletion_guard_text(*plan.deletion_guard));
  }
  meter.applying(BackupProgress{task.id, task.name, "applying", {}, 0, plan.items.size(), 0, plan.bytes_to_copy, {}});
  bool whole = false;
  clear_replaced_links(plan, s, ctx);
  {
    // Scoped inside ctx's life: it goes first, and its temporary files with it.
    const auto throttle =
        settings.max_write_mbps > 0 ? std::make_unique<WriteThrottle>(settings.max_write_mbps) : nullptr;
    CopyJobs jobs = CopyJobs::of(plan);
    jobs.target_root = disk;
    ItemDriver driver(std::move(jobs), cancel, {}, CopyOptions{settings.verify_after_copy, throttle.get()}, meter);
    const auto& items = plan.items;
    whole = driver.run(ItemJobs{
        .make_folder = [&](std::size_t i) { apply_root_folder_item(items[i], s, ctx); },
        .prepared_folder = [&](std::size_t i, PreparedItem& p) { apply_prepared_folder(items[i], p, s, ctx); },
        .put_copy = [&](std::size_t i,
                        const StagedCopy& staged) { return apply_staged_copy(items[i], staged, s, ctx); },
        .copy_failed = [&](std::size_t i, PreparedItem& p) { apply_failed_copy(items[i], p, s); },
        .remove =
            [&](std::size_t i) {
              if (hold_deletions) {
                ++s.skipped;
              } else {
                apply_delete_item(items[i], s, ctx);
              }
            },
        .pass_over = {},
    });
  }
  if (!whole) s.cancelled = true;
  if (plan.skipped_links > 0) {
    s.errors.push_back(kSkippedLinksStart + std::to_string(plan.skipped_links) + kSkippedLinksEnd);
  }
  if (plan.skipped_special > 0) {
    s.errors.push_back(kSkippedSpecialStart + std::to_string(plan.skipped_special) + kSkippedSpecialEnd);
  }
  if (s.deletions_held > 0) {
    s.errors.push_back(kDeletionsHeldStart + std::to_string(s.deletions_held) + kDeletionsHeldEnd);
  }
  finish_folders(ctx);
  note_skipped_metadata(ctx.skipped, s.metadata_skipped, s.errors);
  // A disk gone during the run: what went through its folder's handle is on
  // it, and nothing more is done through its path (thinning, reading back),
  // which now leads to a bare mount point or another disk.
  const bool disk_left = disk && !target_disk_still_at(task, plan.roots.target, *disk);
  if (disk_left) s.errors.push_back(target_absent_text(task, target_state(task)));
  s.success = !s.cancelled && s.failed == 0 && !hold_deletions && !disk_left;
  if (settings.keep_versions && !disk_left) {
    EntriesRemoved thinned =
        thin_versions(plan.roots.target, plan.roots.root_name, platform::now_wall(),
                      ThinningRules{settings.keep_all_days, settings.keep_daily_days, settings.version_days});
    s.versions_thinned = thinned.files;
    s.versions_thinned_bytes = thinned.bytes;
    s.versions_thinned_paths = std::move(thinned.paths);
    for (auto& error : thinned.errors) s.errors.push_back(std::move(error));
  }
  if (ctx.index != nullptr) {
    // The rows of everything done are held in order before these: the marks
    // go in the same write as the last rows, or stay with them.
    for (const auto& path : intent) ctx.index->clear_pending(path);
    if (auto written = ctx.index->flush(); !written) s.errors.push_back(kIndexWriteFailed + written.error());
  }
  s.duration_ms = elapsed_ms(started_ms);
  // Nobody waits on the read-back: the run's result is out first, and the
  // caller reads the share back later, in the background.
  if (ctx.index != nullptr && s.success && settings.scrub_percent > 0 && settings.scrub_later != nullptr) {
    *settings.scrub_later = ScrubJob{plan.roots,
                                     plan.mode,
                                     std::move(ctx.written),
                                     disk,
                                     settings.scrub_percent,
                                     static_cast<std::int64_t>(s.duration_ms),
                                     {}};
  }
  return s;
}

}  // namespace vellum
