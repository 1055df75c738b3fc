#include "backup/applier.h"

#include <cstdio>
#include <unordered_set>
#include <limits>

#include "backup/checksum_index.h"
#include "backup/copy_ahead.h"
#include "backup/verify.h"
#include "backup/deletion_guard.h"
#include "backup/version_room.h"
#include "backup/versions.h"
#include "backup/engine.h"
#include "backup/folder_chain.h"
#include "backup/target_disk.h"
#include "backup/kept_metadata.h"
#include "platform/clock.h"
#include "platform/file_copy.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "text/sys_error_text.h"

namespace vellum {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t elapsed_ms(std::int64_t started_ms) {
  const std::int64_t d = platform::monotonic_ms() - started_ms;
  return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

// What applying one plan keeps from item to item.
struct ApplyContext {
  // The applying thread's own way into the backup.
  FolderChain target;
  platform::DeferredRelease replaced;
  // Old entries go to <target>/.vellum-versions/<root>/<stamp>/ when kept;
  // a chain of its own, so the backup's folders stay at hand meanwhile.
  bool keep_versions = false;
  std::string stamp;
  FolderChain versions;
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

// Where an old entry of the backup goes in this run's version folder.
struct VersionSlot {
  FolderRef folder;
  std::string name;
};

std::expected<VersionSlot, std::string> version_slot(std::string_view rel, ApplyContext& ctx) {
  const std::string vrel = version_path_of(rel, ctx.stamp);
  const auto [folder_rel, name] = split_parent(vrel);
  auto folder = ctx.versions.reach(folder_rel, true);
  if (!folder) return std::unexpected("保留旧版本失败 " + ctx.versions.display(vrel) + ": " + folder.error().text);
  return VersionSlot{std::move(*folder), std::string(name)};
}

// Moves an entry of the backup into this run's version folder, so that a
// run destroys nothing.
std::expected<VersionSlot, std::string> keep_version(const platform::Folder& folder, const std::string& name,
                                                     std::string_view rel, ApplyContext& ctx) {
  auto slot = version_slot(rel, ctx);
  if (!slot) return slot;
  if (auto moved = platform::rename_entry(folder, name, *slot->folder, slot->name); !moved) {
    return std::unexpected("保留旧版本失败 " + ctx.versions.display(version_path_of(rel, ctx.stamp)) + ": " +
                           error_text(moved.error()));
  }
  return slot;
}

void folder_failed(TaskSummary& s, const std::string& path, const std::string& error) {
  ++s.failed;
  s.errors.push_back("创建目录失败 " + path + ": " + error);
}

void make_folder_item(const PlanItem& item, TaskSummary& s, ApplyContext& ctx, bool counted) {
  if (auto made = ctx.target.reach(item.disk_relative_path(), true); !made) {
    folder_failed(s, item.target_path, made.error().text);
  } else if (counted && item.action == PlanAction::Create) {
    ++s.copied;
  }
}

// A folder entry of the plan that has no source path (the backup's root).
void apply_root_folder_item(const PlanItem& item, TaskSummary& s, ApplyContext& ctx) {
  if (item.size > 0) {
    ++s.failed;
    s.errors.push_back("缺少源路径: " + item.relative_path);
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
  if (!old || old->type != platform::FileType::Regular) return commit_copy(staged, **folder, name, &ctx.replaced);
  // The new content is complete in its temporary file; only now does the
  // old file step aside, so a crash leaves one of them at the name and the
  // old one in the version folder.
  auto kept = keep_version(**folder, name, item.disk_relative_path(), ctx);
  if (!kept) {
    staged.discard();
    return copy_failed(std::move(kept.error()));
  }
  CopyOutcome out = commit_copy(staged, **folder, name, nullptr);
  if (out.kind != CopyOutcome::Kind::Copied) {
    (void)platform::rename_entry(*kept->folder, kept->name, **folder, name);
  } else if (ctx.index != nullptr) {
    ctx.index->move(item.disk_relative_path(), version_path_of(item.disk_relative_path(), ctx.stamp));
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

// Applies one create or update item with a source; answers false when the run must stop.
bool apply_copy_item(const PlanItem& item, PreparedItem prepared, TaskSummary& s, const CancelFlag& cancel,
                     ApplyContext& ctx, CopyAhead& ahead, std::size_t index) {
  CopyOutcome out;
  switch (prepared.kind) {
    case PreparedItem::Kind::Folder:
      make_folder_item(item, s, ctx, false);
      ctx.skipped |= prepared.folder_metadata.skipped;
      if (prepared.folder_metadata.default_acl) {
        ctx.default_acls.emplace_back(item.disk_relative_path(), std::move(*prepared.folder_metadata.default_acl));
      }
      if (!prepared.error.empty()) {
        ++s.failed;
        s.errors.push_back("复制属性失败 " + item.target_path + ": " + prepared.error);
      }
      return true;
    case PreparedItem::Kind::ParentFailed:
      ++s.failed;
      s.errors.push_back(std::move(prepared.error));
      return true;
    case PreparedItem::Kind::Cancelled:
      s.cancelled = true;
      return false;
    case PreparedItem::Kind::Failed:
      out = copy_failed(std::move(prepared.error));
      out.source_changed = prepared.staged.outcome.source_changed;
      break;
    case PreparedItem::Kind::Staged:
      // Copied ahead, but a cancel that came meanwhile still keeps it out of the backup.
      if (cancel_requested(cancel)) {
        prepared.staged.discard();
        s.cancelled = true;
        return false;
      }
      out = commit_item(item, prepared.staged, ctx);
      if (out.kind == CopyOutcome::Kind::Copied) index_copy(item, prepared.staged, ctx);
      ctx.skipped |= prepared.staged.skipped;
      break;
  }
  if (out.kind == CopyOutcome::Kind::Copied) {
    s.bytes_copied = saturating_add(s.bytes_copied, out.bytes);
    ++(item.action == PlanAction::Update ? s.updated : s.copied);
    ahead.committed(index, prepared.staged);
  } else if (out.source_changed) {
    // The backup keeps its old copy; the next run tries again.
    ++s.failed;
    ++s.skipped;
    s.errors.push_back(kSourceChangedText + *item.source_path);
  } else if (out.error == kWriteCheckFailedText) {
    ++s.failed;
    ++s.skipped;
    s.errors.push_back(kWriteCheckFailedText + item.target_path);
  } else {
    ++s.failed;
    ++s.skipped;
    s.errors.push_back("复制失败 " + *item.source_path + " -> " + item.target_path + ": " + out.error);
  }
  return true;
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
    auto kept = keep_version(**folder, entry, rel, ctx);
    if (!kept) return {RemoveOutcome::Failed, std::move(kept.error())};
    if (ctx.index != nullptr) ctx.index->move(rel, version_path_of(rel, ctx.stamp));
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
  // One failure anywhere before holds back every deletion after it.
  if (s.failed > 0) {
    ++s.skipped;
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
      s.errors.push_back("删除失败 " + item.target_path + ": " + removed.error);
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

std::string format_size(std::uint64_t bytes) {
  constexpr double kKb = 1024.0;
  constexpr double kMb = 1048576.0;
  constexpr double kGb = 1073741824.0;
  char buf[64];
  const auto b = static_cast<double>(bytes);
  if (b >= kGb) {
    std::snprintf(buf, sizeof buf, "%.2f GB", b / kGb);
  } else if (b >= kMb) {
    std::snprintf(buf, sizeof buf, "%.2f MB", b / kMb);
  } else if (bytes >= 1024) {
    std::snprintf(buf, sizeof buf, "%.2f KB", b / kKb);
  } else {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  }
  return buf;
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
    if (auto measured = free_space_bytes(plan.roots.target)) room = make_room(plan.roots.target, plan.bytes_to_copy, *measured);
  }
  const auto with_room = [&room](TaskSummary s) {
    s.versions_removed = room.removed;
    s.versions_removed_bytes = room.removed_bytes;
    s.versions_removed_paths = std::move(room.removed_paths);
    s.errors.insert(s.errors.begin(), room.errors.begin(), room.errors.end());
    return s;
  };
  if (!space_ok(plan.bytes_to_copy, room.free_bytes)) {
    return with_room(failed_before_applying(task,
                                            "目标磁盘空间不足：需要约 " + format_size(plan.bytes_to_copy) + "，可用 " +
                                                format_size(room.free_bytes),
                                            started_ms));
  }
  // A task tied to its disk never creates its target folder: planning found
  // it holding the marker, and a folder missing now means the disk has just
  // gone, leaving a mount point on another disk.
  if (task.target_id) {
    if (auto disk = require_target_disk(task); !disk) return with_room(failed_before_applying(task, disk.error(), started_ms));
  } else if (auto st = platform::create_directories(task.target_dir); !st) {
    return with_room(failed_before_applying(task, "无法创建目标目录: " + error_text(st.error()), started_ms));
  }

  TaskSummary s = with_room({});
  s.task_id = task.id;
  s.task_name = task.name;
  s.same_disk = plan.same_disk;
  ApplyContext ctx{FolderChain(plan.roots.target, true, kTargetLinkText), {}, settings.keep_versions,
                   next_version_stamp(plan.roots.target, plan.roots.root_name, platform::now_wall()),
                   FolderChain(plan.roots.target, true, kTargetLinkText)};
  // A backup without its index still runs: its files are hashed by the next check.
  auto index = open_checksum_index(plan.roots.target);
  if (index) {
    ctx.index = index->get();
  } else {
    s.errors.push_back(index.error());
  }
  // A tripped guard holds back every deletion; creates and updates go on.
  const bool hold_deletions = plan.deletion_guard.has_value() && !settings.allow_deletions;
  if (hold_deletions) {
    s.deletion_guard = plan.deletion_guard;
    s.errors.push_back(deletion_guard_text(*plan.deletion_guard));
  }
  // Declared after ctx: it goes first, and its temporary files with it.
  CopyAhead ahead(plan, cancel, {}, CopyOptions{settings.verify_after_copy}, meter.streamed_bytes());
  meter.applying(BackupProgress{task.id, task.name, "applying", {}, 0, plan.items.size(), 0, plan.bytes_to_copy, {}});
  std::size_t i = 0;
  for (; i < plan.items.size(); ++i) {
    if (cancel_requested(cancel)) {
      s.cancelled = true;
      break;
    }
    const PlanItem& item = plan.items[i];
    meter.item(i, item.relative_path, item.action != PlanAction::Delete ? bytes_to_copy_of(item) : 0);
    if (item.action == PlanAction::Delete) {
      if (hold_deletions) {
        ++s.skipped;
      } else {
        apply_delete_item(item, s, ctx);
      }
    } else if (!CopyAhead::prepares(item)) {
      apply_root_folder_item(item, s, ctx);
    } else if (!apply_copy_item(item, ahead.take(i), s, cancel, ctx, ahead, i)) {
      break;
    }
    ahead.applied(i + 1);
  }
  finish_folders(ctx);
  note_skipped_metadata(ctx.skipped, s.metadata_skipped, s.errors);
  if (i == plan.items.size()) meter.finish();
  s.success = !s.cancelled && s.failed == 0 && !hold_deletions;
  if (settings.keep_versions) {
    for (auto& error : prune_versions(plan.roots.target, plan.roots.root_name, platform::now_wall(),
                                      settings.version_days)) {
      s.errors.push_back(std::move(error));
    }
  }
  if (ctx.index != nullptr) {
    if (auto written = ctx.index->flush(); !written) s.errors.push_back("写入校验索引失败: " + written.error());
    if (s.success && settings.scrub_percent > 0) scrub_after_run(plan, *ctx.index, settings.scrub_percent, ctx.written, cancel, s);
  }
  s.duration_ms = elapsed_ms(started_ms);
  return s;
}

TaskSummary execute_task(const BackupTask& task, const std::vector<std::string>& global_excludes,
                         const CancelFlag& cancel, RunObserver& observer, const RunSettings& settings) {
  const std::int64_t started = platform::monotonic_ms();
  ProgressMeter meter(observer);
  meter.planning(task.id, task.name);
  auto plan = build_plan(task, global_excludes,
                         PlanOptions{.remove_leftovers = true,
                                     .guard_percent = settings.guard_percent,
                                     .counters = meter.plan_counters()});
  if (!plan) return failed_before_applying(task, plan.error(), started);
  return apply_plan(*plan, task, cancel, meter, started, settings);
}

}  // namespace vellum
