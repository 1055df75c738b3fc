/*
 * Implements the verify and repair commands and keeps a task's lastVerifiedAt in step with their
 * results. Each command copies the task out of the configuration and claims the run slot, then
 * works on a worker thread with that slot's cancel flag. After a completed pass, record_full_check
 * stores, in local RFC 3339 text, since when the whole backup has been checked. The configuration
 * change is announced once the worker has returned, whatever its result.
 */
#include "app/commands/verify_commands.h"

#include "app/commands/run_commands.h"
#include "app/messages.h"
#include "backup/layout/target_disk.h"
#include "backup/verify/verify.h"
#include "platform/clock.h"
#include "store/codec.h"
#include "store/time_text.h"

namespace vellum {

namespace {

// Returns a copy taken under the configuration lock, so the long work afterwards runs without
// holding the lock. An unknown id fails with the no-such-task message.
Result<BackupTask> stored_task(AppState& state, const Json& args, std::string_view command) {
  auto id = command_arg(args, command, "taskId", string_from_json);
  if (!id) return fail(id.error());
  auto cfg = state.config.lock();
  if (!cfg) return fail(cfg.error());
  for (const auto& task : (*cfg)->tasks) {
    if (task.id == *id) return task;
  }
  return fail(app_messages::kNoSuchTask);
}

}  // namespace

void record_full_check(AppState& state, const BackupTask& task) {
  // With the disk away nothing is known about its backups: what was known stays.
  if (task.target_id && !target_disk_connected(task)) return;
  const auto since = fully_checked_since(task);
  // When no full check is known, text stays empty, so any stored lastVerifiedAt is cleared.
  std::optional<std::string> text;
  if (since) text = rfc3339_local(platform::to_local(platform::WallTime{*since, 0}));
  // The comparison is against the given copy of the task, not the stored one. An equal value skips
  // the configuration write.
  if (text == task.last_verified_at) return;
  (void)state.update_config([&](AppConfig& cfg) -> Status {
    for (auto& t : cfg.tasks) {
      // If the task was removed meanwhile, nothing changes, yet the update still reports success.
      if (t.id == task.id) t.last_verified_at = text;
    }
    return {};
  });
}

Result<Json> cmd_verify_backup(const CommandContext& ctx, const Json& args) {
  auto task = stored_task(*ctx.state, args, "verify_backup");
  if (!task) return fail(task.error());
  std::optional<VerifyPortion> portion;
  // A missing or null portion means the whole backup. Any other value must be a string that
  // parse_portion accepts.
  if (const auto it = args.find("portion"); it != args.end() && !it->is_null()) {
    auto text = command_arg(args, "verify_backup", "portion", string_from_json);
    if (!text) return fail(text.error());
    auto parsed = parse_portion(*text);
    if (!parsed) return fail(parsed.error());
    portion = *parsed;
  }
  auto mode = progress_mode_arg(args, "verify_backup");
  if (!mode) return fail(mode.error());
  // Fails when another run holds the slot. The slot is kept until this function returns.
  auto slot = RunSlot::claim(*ctx.state, RunKind::Verify);
  if (!slot) return fail(slot.error());
  const CancelFlag cancel = (*slot)->cancel();
  auto summary = on_worker_thread<VerifySummary>("verify worker", [&]() -> Result<VerifySummary> {
    ProgressEvents progress(*ctx.events, "verify-progress", *mode);
    auto done = verify_backup(*task, portion, cancel, progress);
    progress.finish_task();
    // A refused check (the disk away) says nothing about the backup.
    if (done) record_full_check(*ctx.state, *task);
    return done;
  });
  // Announced after the worker returns, whether or not the check succeeded.
  announce_config_change(ctx);
  if (!summary) return fail(summary.error());
  return to_json(*summary);
}

Result<Json> cmd_repair_backup(const CommandContext& ctx, const Json& args) {
  auto task = stored_task(*ctx.state, args, "repair_backup");
  if (!task) return fail(task.error());
  auto paths = command_arg(args, "repair_backup", "paths", string_list_from_json);
  if (!paths) return fail(paths.error());
  auto slot = RunSlot::claim(*ctx.state, RunKind::Verify);
  if (!slot) return fail(slot.error());
  const CancelFlag cancel = (*slot)->cancel();
  auto summary = on_worker_thread<RepairSummary>("repair worker", [&]() -> Result<RepairSummary> {
    auto done = repair_backup(*task, *paths, cancel);
    // As with verify, only a repair that completes updates lastVerifiedAt.
    if (done) record_full_check(*ctx.state, *task);
    return done;
  });
  announce_config_change(ctx);
  if (!summary) return fail(summary.error());
  return to_json(*summary);
}

}  // namespace vellum
