/*
 * Serves the restore-side commands: listing restore points, browsing one, restoring, pinning a
 * version and pruning versions. Each command finds its task by taskId under the configuration lock
 * and releases the lock. It then moves the copy to where its disk is now, through
 * task_where_its_disk_is, before reading backups. Restore and a real prune claim the run slot
 * first and fail when that claim fails. Restore does its work through on_worker_thread and sends
 * restore-progress events.
 */
#include "app/commands/restore_commands.h"

#include "app/commands/find_commands.h"
#include "app/commands/run_commands.h"
#include "app/messages.h"
#include "backup/layout/target_disk.h"
#include "backup/restore/restore.h"
#include "store/codec.h"

namespace vellum {

namespace {

// A copy of the task with that id, taken under the configuration lock.
Result<BackupTask> stored_task(AppState& state, const std::string& id) {
  auto cfg = state.config.lock();
  if (!cfg) return fail(cfg.error());
  for (const auto& task : (*cfg)->tasks) {
    // A copy is returned, so the lock is released before any disk is touched.
    if (task.id == id) return task;
  }
  return fail(app_messages::kNoSuchTask);
}

// The task as restore and browse read it: its backups where its disk is now.
Result<BackupTask> readable_task(AppState& state, const std::string& id) {
  auto task = stored_task(state, id);
  // A lookup failure passes through unchanged. Otherwise the answer is whatever
  // task_where_its_disk_is gives, including its failure.
  if (!task) return task;
  return task_where_its_disk_is(std::move(*task));
}

Result<BackupTask> task_arg(const CommandContext& ctx, const Json& args, std::string_view command) {
  auto id = command_arg(args, command, "taskId", string_from_json);
  if (!id) return fail(id.error());
  return readable_task(*ctx.state, *id);
}

// An argument that may be missing or null.
template <class T>
Result<std::optional<T>> optional_arg(const Json& args, std::string_view command, std::string_view key,
                                      Result<T> (*decode)(const Json&)) {
  const auto it = args.find(std::string(key));
  // Missing and null both give an empty optional. Only a present value reaches command_arg and its
  // duplicate-member check.
  if (it == args.end() || it->is_null()) return std::optional<T>();
  auto value = command_arg(args, command, key, decode);
  if (!value) return fail(value.error());
  return std::optional<T>(std::move(*value));
}

Result<bool> bool_arg(const Json& j) {
  // Only a JSON boolean passes, so 0, 1 or "true" are refused.
  if (!j.is_boolean()) return fail(app_messages::kExpectedBoolean);
  return j.get<bool>();
}

}  // namespace

Result<Json> cmd_list_versions(const CommandContext& ctx, const Json& args) {
  // With a path: the copies of that one file rather than the restore points.
  if (const auto it = args.find("path"); it != args.end() && !it->is_null()) return cmd_file_versions(ctx, args);
  auto task = task_arg(ctx, args, "list_versions");
  if (!task) return fail(task.error());
  auto points = list_restore_points(*task);
  if (!points) return fail(points.error());
  Json out = Json::array();
  for (const auto& point : *points) out.push_back(to_json(point));
  return out;
}

Result<Json> cmd_browse_backup(const CommandContext& ctx, const Json& args) {
  auto task = task_arg(ctx, args, "browse_backup");
  if (!task) return fail(task.error());
  auto version = optional_arg(args, "browse_backup", "version", string_from_json);
  if (!version) return fail(version.error());
  auto path = optional_arg(args, "browse_backup", "path", string_from_json);
  if (!path) return fail(path.error());
  // An absent version is passed on as an empty optional, and an absent path becomes the empty
  // string.
  auto entries = browse_restore_point(*task, *version, path->value_or(""));
  if (!entries) return fail(entries.error());
  Json out = Json::array();
  for (const auto& entry : *entries) out.push_back(to_json(entry));
  return out;
}

Result<Json> cmd_restore(const CommandContext& ctx, const Json& args) {
  auto task = task_arg(ctx, args, "restore");
  if (!task) return fail(task.error());
  RestoreRequest request;
  request.task = std::move(*task);
  auto version = optional_arg(args, "restore", "version", string_from_json);
  if (!version) return fail(version.error());
  request.version = std::move(*version);
  auto paths = command_arg(args, "restore", "paths", string_list_from_json);
  if (!paths) return fail(paths.error());
  request.paths = std::move(*paths);
  auto destination = optional_arg(args, "restore", "destination", string_from_json);
  if (!destination) return fail(destination.error());
  request.destination = std::move(*destination);
  auto overwrite = optional_arg(args, "restore", "overwrite", bool_arg);
  if (!overwrite) return fail(overwrite.error());
  // Overwrite is false when the argument is absent or null.
  request.overwrite = overwrite->value_or(false);
  {
    // This block ends before the run slot is claimed, so this function never holds the
    // configuration lock while claiming the slot.
    auto cfg = ctx.state->config.lock();
    if (!cfg) return fail(cfg.error());
    // What a restore replaces inside another task's source is kept on that
    // task's disk where it is now; a task whose disk is away keeps nothing
    // there (the replaced entries stay beside the destination instead).
    for (const auto& other : (*cfg)->tasks) {
      if (auto found = task_where_its_disk_is(other)) request.tasks.push_back(std::move(*found));
    }
  }
  // The progress mode is read before the claim, so a bad argument fails without taking the slot.
  auto mode = progress_mode_arg(args, "restore");
  if (!mode) return fail(mode.error());

  auto slot = RunSlot::claim(*ctx.state, RunKind::Restore);
  if (!slot) return fail(slot.error());
  // The flag is copied out of the slot before the worker starts, and the worker's restore checks
  // this copy.
  const CancelFlag cancel = (*slot)->cancel();
  auto summary = on_worker_thread<RestoreSummary>("restore worker", [&]() -> Result<RestoreSummary> {
    ProgressEvents progress(*ctx.events, "restore-progress", *mode);
    auto done = execute_restore(request, cancel, progress);
    progress.finish_task();
    // The log is written on the worker and only for a restore that returned a summary. Its path
    // goes back in that summary.
    if (done) done->log_path = write_summary_log(*ctx.state, to_json(*done), request.task.name, done->errors);
    return done;
  });
  if (!summary) return fail(summary.error());
  return to_json(*summary);
}

Result<Json> cmd_pin_version(const CommandContext& ctx, const Json& args) {
  auto task = task_arg(ctx, args, "pin_version");
  if (!task) return fail(task.error());
  auto stamp = command_arg(args, "pin_version", "stamp", string_from_json);
  if (!stamp) return fail(stamp.error());
  auto pinned = command_arg(args, "pin_version", "pinned", bool_arg);
  if (!pinned) return fail(pinned.error());
  if (auto done = pin_restore_point(*task, *stamp, *pinned); !done) return fail(done.error());
  return Json(nullptr);
}

Result<Json> cmd_prune_versions(const CommandContext& ctx, const Json& args) {
  auto task = task_arg(ctx, args, "prune_versions");
  if (!task) return fail(task.error());
  auto days = optional_arg(args, "prune_versions", "olderThanDays", u32_from_json);
  if (!days) return fail(days.error());
  auto dry_run = optional_arg(args, "prune_versions", "dryRun", bool_arg);
  if (!dry_run) return fail(dry_run.error());
  const bool only_count = dry_run->value_or(false);
  // A dry run only counts, so it claims nothing and may go while another run holds the slot. A
  // real prune claims the slot as a backup and keeps it until the function returns, after the log
  // is written.
  std::unique_ptr<RunSlot> slot;
  if (!only_count) {
    auto claimed = RunSlot::claim(*ctx.state, RunKind::Backup);
    if (!claimed) return fail(claimed.error());
    slot = std::move(*claimed);
  }
  auto pruned = prune_task_versions(*task, *days, only_count);
  if (!pruned) return fail(pruned.error());
  // A log is written only for a real prune that removed files or met errors. A failure to write it
  // does not change the answer.
  if (!only_count && (pruned->files > 0 || !pruned->errors.empty())) {
    std::vector<std::string> notes;
    // Each removed path becomes one note, with the kVersionPruned text in front.
    for (const auto& path : pruned->removed_paths) notes.push_back(app_messages::kVersionPruned + path);
    (void)write_summary_log(
        *ctx.state, Json({{"files", pruned->files}, {"bytes", pruned->bytes}, {"lastCopies", pruned->last_copies}}),
        task->name, pruned->errors, notes);
  }
  // The answer also carries lastCopiesBytes, which the log leaves out.
  Json out = Json::object();
  out["files"] = pruned->files;
  out["bytes"] = pruned->bytes;
  out["lastCopies"] = pruned->last_copies;
  out["lastCopiesBytes"] = pruned->last_copies_bytes;
  out["errors"] = pruned->errors;
  return out;
}

}  // namespace vellum
