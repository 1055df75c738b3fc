#include "backup/applier.h"

#include <cstdio>
#include <limits>

#include "backup/copy_ahead.h"
#include "backup/deletion_guard.h"
#include "backup/versions.h"
#include "backup/engine.h"
#include "backup/folder_chain.h"
#include "backup/kept_metadata.h"
#include "platform/clock.h"
#include "platform/file_copy.h"
#include "platform/folder.h"
#include "platform/fs.h"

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
                           moved.error());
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
  if (out.kind != CopyOutcome::Kind::Copied) (void)platform::rename_entry(*kept->folder, kept->name, **folder, name);
  return out;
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
      break;
    case PreparedItem::Kind::Staged:
      // Copied ahead, but a cancel that came meanwhile still keeps it out of the backup.
      if (cancel_requested(cancel)) {
        prepared.staged.discard();
        s.cancelled = true;
        return false;
      }
      out = commit_item(item, prepared.staged, ctx);
      ctx.skipped |= prepared.staged.skipped;
      break;
  }
  if (out.kind == CopyOutcome::Kind::Copied) {
    s.bytes_copied = saturating_add(s.bytes_copied, out.bytes);
    ++(item.action == PlanAction::Update ? s.updated : s.copied);
    ahead.committed(index);
  } else {
    ++s.failed;
    ++s.skipped;
    s.errors.push_back("复制失败 " + *item.source_path + " -> " + item.target_path + ": " + out.error);
  }
  return true;
}

platform::RemoveResult remove_item(const PlanItem& item, ApplyContext& ctx) {
  const std::string& rel = item.disk_relative_path();
  const auto [folder_rel, name] = split_parent(rel);
  auto folder = ctx.target.reach(folder_rel, false);
  if (!folder) {
    if (folder.error().not_found) return {platform::RemoveOutcome::NotFound, {}};
    return {platform::RemoveOutcome::Failed, std::move(folder.error().text)};
  }
  const std::string entry(name);
  // A folder is removed only once empty: its files went to the version
  // folder one by one, and excluded ones keep it in place.
  const auto own = (*folder)->stat_entry(entry);
  if (ctx.keep_versions && own && own->type != platform::FileType::Directory) {
    auto kept = keep_version(**folder, entry, rel, ctx);
    if (!kept) return {platform::RemoveOutcome::Failed, std::move(kept.error())};
    return {};
  }
  auto removed = (*folder)->remove_entry(entry);
  if (removed.outcome == platform::RemoveOutcome::Removed) ctx.target.forget(rel);
  return removed;
}

void apply_delete_item(const PlanItem& item, TaskSummary& s, ApplyContext& ctx) {
  // One failure anywhere before holds back every deletion after it.
  if (s.failed > 0) {
    ++s.skipped;
    return;
  }
  const auto removed = remove_item(item, ctx);
  switch (removed.outcome) {
    case platform::RemoveOutcome::Removed:
    case platform::RemoveOutcome::NotFound:
      ++s.deleted;
      break;
    case platform::RemoveOutcome::NotEmpty:
      ++s.skipped;
      break;
    case platform::RemoveOutcome::Failed:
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
  if (!plan.space_ok) {
    return failed_before_applying(task,
                                  "目标磁盘空间不足：需要约 " + format_size(plan.bytes_to_copy) + "，可用 " +
                                      format_size(plan.target_free_bytes),
                                  started_ms);
  }
  if (auto st = platform::create_directories(task.target_dir); !st) {
    return failed_before_applying(task, "无法创建目标目录: " + st.error(), started_ms);
  }

  TaskSummary s;
  s.task_id = task.id;
  s.task_name = task.name;
  ApplyContext ctx{FolderChain(plan.roots.target, true, kTargetLinkText), {}, settings.keep_versions,
                   version_stamp(platform::now_wall()), FolderChain(plan.roots.target, true, kTargetLinkText)};
  // A tripped guard holds back every deletion; creates and updates go on.
  const bool hold_deletions = plan.deletion_guard.has_value() && !settings.allow_deletions;
  if (hold_deletions) {
    s.deletion_guard = plan.deletion_guard;
    s.errors.push_back(deletion_guard_text(*plan.deletion_guard));
  }
  // Declared after ctx: it goes first, and its temporary files with it.
  CopyAhead ahead(plan, cancel);
  BackupProgress progress{task.id, task.name, "applying", {}, 0, plan.items.size(), 0, plan.bytes_to_copy};
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    if (cancel_requested(cancel)) {
      s.cancelled = true;
      break;
    }
    const PlanItem& item = plan.items[i];
    progress.bytes_done = saturating_add(progress.bytes_done, bytes_to_copy_of(item));
    progress.done = i + 1;
    // A large tree makes one report per item; nobody listening means nothing to fill in.
    if (observer.wants_progress()) {
      progress.current_path = item.relative_path;
      observer.on_progress(progress);
    }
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
  s.success = !s.cancelled && s.failed == 0 && !hold_deletions;
  if (settings.keep_versions) {
    for (auto& error : prune_versions(plan.roots.target, plan.roots.root_name, platform::now_wall(),
                                      settings.version_days)) {
      s.errors.push_back(std::move(error));
    }
  }
  s.duration_ms = elapsed_ms(started_ms);
  return s;
}

TaskSummary execute_task(const BackupTask& task, const std::vector<std::string>& global_excludes,
                         const CancelFlag& cancel, RunObserver& observer, const RunSettings& settings) {
  const std::int64_t started = platform::monotonic_ms();
  if (observer.wants_progress()) observer.on_progress(BackupProgress{task.id, task.name, "planning", {}, 0, 0, 0, 0});
  auto plan = build_plan(task, global_excludes,
                         PlanOptions{.remove_leftovers = true, .guard_percent = settings.guard_percent});
  if (!plan) return failed_before_applying(task, plan.error(), started);
  return apply_plan(*plan, task, cancel, observer, started, settings);
}

}  // namespace vellum
