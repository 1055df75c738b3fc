#include "app/commands/run_commands.h"

#include <algorithm>
#include <thread>

#include "app/commands/background_scrub.h"
#include "app/commands/run_hooks.h"
#include "app/commands/target_commands.h"
#include "app/commands/verify_commands.h"
#include "app/messages.h"
#include "backup/continuous/targeted_plan.h"
#include "backup/engine.h"
#include "backup/layout/target_disk.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "platform/priority.h"
#include "store/codec.h"
#include "store/run_log.h"
#include "store/time_text.h"
#include "text/utf8.h"

namespace vellum {

namespace {

struct TaskCopy {
  BackupTask task;
  std::vector<std::string> global_excludes;
  RunSettings settings;
  std::chrono::seconds hook_limit{0};
};

// Copies what one task needs under the configuration lock; nothing when no
// task has the id or the lock is broken.
std::optional<TaskCopy> copy_task(AppState& state, const std::string& id) {
  auto cfg = state.config.lock();
  if (!cfg) return std::nullopt;
  for (const auto& task : (*cfg)->tasks) {
    if (task.id != id) continue;
    const AppSettings& settings = (*cfg)->settings;
    return TaskCopy{task, settings.global_excludes,
                    RunSettings{settings.keep_versions, settings.version_days, settings.delete_guard_percent, false,
                                settings.verify_after_copy, settings.scrub_percent, settings.keep_all_days,
                                settings.keep_daily_days, false, settings.max_write_mbps},
                    std::chrono::seconds(settings.hook_timeout_seconds)};
  }
  return std::nullopt;
}

// The run log names every kept version removed for room or by thinning,
// and the first entries the exclusion rules left out with their rule.
std::vector<std::string> run_log_notes(const TaskSummary& summary) {
  using namespace app_messages;
  std::vector<std::string> notes;
  notes.reserve(summary.versions_removed_paths.size() + summary.versions_thinned_paths.size() +
                summary.excluded_paths.size() + 1);
  for (const auto& path : summary.versions_removed_paths) notes.push_back(kVersionRemovedForRoom + path);
  for (const auto& path : summary.versions_thinned_paths) notes.push_back(kVersionThinned + path);
  for (const auto& [path, rule] : summary.excluded_paths) {
    std::string note = kExcludedEntry;
    note.append(path).append(kExcludedByRule).append(rule).append(kExcludedByRuleEnd);
    notes.push_back(std::move(note));
  }
  if (summary.excluded_count > summary.excluded_paths.size()) {
    notes.push_back(kExcludedMoreStart + std::to_string(summary.excluded_count - summary.excluded_paths.size()) +
                    kExcludedMoreEnd);
  }
  return notes;
}

// The first run that finds the task's target folder ties the task to the
// disk: the marker there (written now when there is none) names it.
void bind_to_disk(AppState& state, const BackupTask& task, TaskSummary& summary) {
  auto bound = bind_target_marker(task.target_dir);
  if (!bound) {
    summary.errors.push_back(bound.error());
    summary.success = false;
    ++summary.failed;
    return;
  }
  if (const std::optional<std::string>& id = *bound; id.has_value()) {
    record_target_id(state, task.id, task.target_dir, *id);
  }
}

// A task whose beforeRun failed: nothing was planned or copied.
TaskSummary skipped_summary(const BackupTask& task, const std::string& status, bool cancelled,
                            std::chrono::steady_clock::time_point started) {
  TaskSummary summary;
  summary.task_id = task.id;
  summary.task_name = task.name;
  summary.cancelled = cancelled;
  summary.errors.push_back(app_messages::before_run_failed(status));
  summary.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return summary;
}

std::vector<TaskSummary> run_worker(const CommandContext& ctx, const std::vector<std::string>& ids,
                                    const std::vector<std::string>& allow_deletions, bool hold_last_copies,
                                    const CancelFlag& cancel, ProgressMode mode) {
  std::vector<TaskSummary> summaries;
  ProgressEvents progress(*ctx.events, "backup-progress", mode);
  for (const auto& id : ids) {
    if (cancel_requested(cancel)) break;
    auto copy = copy_task(*ctx.state, id);
    if (!copy) continue;
    copy->settings.allow_deletions =
        std::find(allow_deletions.begin(), allow_deletions.end(), id) != allow_deletions.end();
    copy->settings.hold_last_copies = hold_last_copies;
    std::vector<std::string> notes;
    std::optional<TaskSummary> skipped;
    if (copy->task.before_run) {
      const auto started = std::chrono::steady_clock::now();
      HookRun before =
          run_hook(HookStage::Before, *copy->task.before_run, hook_environment(copy->task), copy->hook_limit, cancel);
      notes = std::move(before.log_lines);
      if (before.failure) skipped = skipped_summary(copy->task, *before.failure, before.stopped, started);
    }
    std::optional<ScrubJob> scrub;
    copy->settings.scrub_later = &scrub;
    TaskSummary summary = skipped ? std::move(*skipped)
                                  : execute_task(copy->task, copy->global_excludes, cancel, progress, copy->settings);
    progress.finish_task();
    if (!skipped && !copy->task.target_id) bind_to_disk(*ctx.state, copy->task, summary);
    for (auto& note : run_log_notes(summary)) notes.push_back(std::move(note));
    if (copy->task.after_run) {
      // Not cut short by the cancel: it is what puts things back after the run.
      HookRun after = run_hook(HookStage::After, *copy->task.after_run,
                               hook_environment(copy->task, hook_result_text(summary)), copy->hook_limit, nullptr);
      for (auto& line : after.log_lines) notes.push_back(std::move(line));
      if (after.failure) summary.errors.push_back(app_messages::after_run_failed(*after.failure));
    }
    summary.log_path = write_summary_log(*ctx.state, to_json(summary), copy->task.name, summary.errors, notes);
    ctx.state->record_task_result(copy->task.id, last_result_of(summary), summary.cancelled);
    // A run refused for its disk could not read the backup's checks, and
    // the time of the last full check stays as it was.
    if (require_target_disk(copy->task)) record_full_check(*ctx.state, copy->task);
    announce_config_change(ctx);
    ctx.events->emit("backup-summary", to_json(summary));
    // Read back once the run slot is free, after the result is out.
    if (scrub && summary.success) {
      ctx.state->scrub->queue(QueuedScrub{copy->task.id, copy->task.name, summary.log_path, std::move(*scrub)},
                              ctx.events);
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace

Result<ProgressMode> progress_mode_arg(const Json& args, std::string_view command) {
  const auto it = args.find("progress");
  if (it == args.end() || it->is_null()) return ProgressMode::Every;
  auto text = command_arg(args, command, "progress", string_from_json);
  if (!text) return fail(text.error());
  if (*text == "every") return ProgressMode::Every;
  if (*text == "coalesced") return ProgressMode::Coalesced;
  return fail(app_messages::unknown_progress_mode(command, *text));
}

Result<RunTrigger> run_trigger_arg(const Json& args) {
  const auto it = args.find("trigger");
  if (it == args.end() || it->is_null()) return RunTrigger::User;
  auto text = command_arg(args, "run_tasks", "trigger", string_from_json);
  if (!text) return fail(text.error());
  if (*text == "user") return RunTrigger::User;
  if (*text == "scheduled") return RunTrigger::Scheduled;
  if (*text == "connected") return RunTrigger::Connected;
  return fail(app_messages::unknown_run_trigger(*text));
}

void ProgressEvents::on_progress(const BackupProgress& progress) {
  if (mode_ == ProgressMode::Every) {
    events_.emit_progress(name_, progress);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (progress.task_id != sent_task_) {
    finish_task();
    sent_task_ = progress.task_id;
  } else if (now - last_sent_ < kCoalescePeriod) {
    held_ = progress;
    return;
  }
  events_.emit_progress(name_, progress);
  last_sent_ = now;
  held_.reset();
}

void ProgressEvents::on_plan_progress(const PlanProgress& progress) {
  events_.emit("plan-progress", to_json(progress));
}

void ProgressEvents::finish_task() {
  if (held_) events_.emit_progress(name_, *held_);
  held_.reset();
  sent_task_.clear();
}

Result<std::unique_ptr<RunSlot>> RunSlot::claim(AppState& state, RunKind kind) {
  // Made first: once `running` is set, nothing may throw before its reset is owned.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto slot = std::unique_ptr<RunSlot>(new RunSlot(state, cancel));
  slot->armed_ = false;
  {
    auto running = state.running.lock();
    if (!running) return fail(running.error());
    if (**running) {
      return fail(state.running_is_verify.load()    ? kVerifyInProgress
                  : state.running_is_restore.load() ? kRestoreInProgress
                                                    : kRunInProgress);
    }
    **running = true;
    state.running_is_restore.store(kind == RunKind::Restore);
    state.running_is_verify.store(kind == RunKind::Verify);
    state.running_is_watched.store(kind == RunKind::WatchedBackup);
  }
  slot->armed_ = true;
  if (auto flag = state.cancel_flag.lock()) **flag = cancel;
  // The read-back after earlier runs gives way: it stops at its next file
  // and goes on once this slot is free.
  state.scrub->pause();
  return slot;
}

// Puts the run state back to idle however the run ends, so that a worker
// that died cannot leave every later run refused.
RunSlot::~RunSlot() {
  if (!armed_) return;  // never held the slot
  if (auto running = state_.running.lock()) {
    **running = false;
    state_.running_is_restore.store(false);
    state_.running_is_verify.store(false);
    state_.running_is_watched.store(false);
  }
  if (auto slot = state_.cancel_flag.lock()) (*slot)->reset();
  state_.scrub->resume(state_);
}

namespace {

// A summary that cannot be written out still gets its log, with the header alone.
std::string summary_text(const Json& summary) {
  try {
    return dump_pretty(summary);
  } catch (...) {
    return {};
  }
}

}  // namespace

std::optional<std::string> write_summary_log(const AppState& state, const Json& summary, std::string_view name,
                                             std::vector<std::string>& errors, const std::vector<std::string>& notes) {
  auto log = write_run_log(state.logs_dir, summary_text(summary), name, notes);
  if (!log) {
    errors.push_back(kLogWriteFailed + log.error());
    return std::nullopt;
  }
  return lossy_text(platform::path_text(*log));
}

Result<TaskSummary> run_watched_task(const CommandContext& ctx, const std::string& id,
                                     const std::optional<std::vector<std::string>>& changed, HourlyLog& log) {
  auto slot = RunSlot::claim(*ctx.state, RunKind::WatchedBackup);
  if (!slot) return fail(slot.error());
  auto copy = copy_task(*ctx.state, id);
  if (!copy) return fail(app_messages::kNoSuchTask);
  // A save every few seconds must not read a tenth of the backup back each
  // time: the scrub comes with the full runs.
  if (changed) copy->settings.scrub_percent = 0;
  std::optional<ScrubJob> scrub;
  copy->settings.scrub_later = &scrub;
  ProgressEvents progress(*ctx.events, "backup-progress", ProgressMode::Coalesced);
  const CancelFlag& cancel = (*slot)->cancel();
  TaskSummary summary =
      changed ? execute_targeted_task(copy->task, copy->global_excludes, *changed, cancel, progress, copy->settings)
              : execute_task(copy->task, copy->global_excludes, cancel, progress, copy->settings);
  progress.finish_task();
  // Stopped for a run the user started: nothing is recorded, and the
  // watcher keeps the changes for its next run.
  if (summary.cancelled) return fail(kWatchedRunGaveWay);
  if (!copy->task.target_id) bind_to_disk(*ctx.state, copy->task, summary);
  const std::string hour = format_local(platform::to_local(platform::now_wall()), "%Y%m%d%H");
  bool appended = false;
  if (log.hour == hour && !log.path.empty()) {
    Json json = to_json(summary);
    json["logPath"] = log.path;
    appended = static_cast<bool>(append_run_log(ctx.state->logs_dir, log.path, summary_text(json)));
    if (appended) summary.log_path = log.path;
  }
  if (!appended) {
    summary.log_path =
        write_summary_log(*ctx.state, to_json(summary), copy->task.name, summary.errors, run_log_notes(summary));
    log = HourlyLog{hour, summary.log_path.value_or(std::string())};
  }
  ctx.state->record_task_result(copy->task.id, last_result_of(summary), false);
  if (!changed && require_target_disk(copy->task)) record_full_check(*ctx.state, copy->task);
  announce_config_change(ctx);
  Json event = to_json(summary);
  event["continuous"] = true;
  ctx.events->emit("backup-summary", event);
  if (scrub && summary.success) {
    ctx.state->scrub->queue(QueuedScrub{copy->task.id, copy->task.name, summary.log_path, std::move(*scrub)},
                            ctx.events);
  }
  return summary;
}

LastResult last_result_of(const TaskSummary& s) {
  if (s.cancelled) return LastResult::Failed;
  // Held-back deletions, or a run waiting for a yes to give up last copies,
  // leave the backup behind its source: not a failure, not a success either.
  if (s.deletion_guard || s.deletions_held > 0 || s.last_copies_held) return LastResult::Partial;
  if (s.success || s.copied > 0 || s.updated > 0 || s.deleted > 0) {
    return s.skipped > 0 || s.failed > 0 ? LastResult::Partial : LastResult::Success;
  }
  // Entries left out (an unreadable folder, a file that could not be read)
  // in a run that brought the rest up to date: the task ran, not in full.
  // A task that could not run at all skips nothing.
  return s.skipped > 0 ? LastResult::Partial : LastResult::Failed;
}

Result<Json> cmd_run_tasks(const CommandContext& ctx, const Json& args) {
  auto ids = command_arg(args, "run_tasks", "taskIds", string_list_from_json);
  if (!ids) return fail(ids.error());
  // Optional: the tasks that may delete past the deletion guard, this once.
  std::vector<std::string> allow_deletions;
  if (const auto it = args.find("allowDeletions"); it != args.end() && !it->is_null()) {
    auto allowed = command_arg(args, "run_tasks", "allowDeletions", string_list_from_json);
    if (!allowed) return fail(allowed.error());
    allow_deletions = std::move(*allowed);
  }
  // Optional: stop before room would take a deleted file's last copy.
  bool hold_last_copies = false;
  if (const auto it = args.find("holdLastCopies"); it != args.end() && !it->is_null()) {
    auto hold = command_arg(
        args, "run_tasks", "holdLastCopies", +[](const Json& j) -> Result<bool> {
          if (!j.is_boolean()) return fail(app_messages::kExpectedBoolean);
          return j.get<bool>();
        });
    if (!hold) return fail(hold.error());
    hold_last_copies = *hold;
  }
  {
    auto cfg = ctx.state->config.lock();
    if (!cfg) return fail(cfg.error());
    for (const auto& task : (*cfg)->tasks) {
      if (auto st = check_task_paths(task); !st) return fail(st.error());
    }
    if (auto valid = validate_task_targets((*cfg)->tasks); !valid) return fail(valid.error());
  }
  auto mode = progress_mode_arg(args, "run_tasks");
  if (!mode) return fail(mode.error());
  auto trigger = run_trigger_arg(args);
  if (!trigger) return fail(trigger.error());
  auto slot = RunSlot::claim(*ctx.state, RunKind::Backup);
  // A watched task's run gives way: it stops after its current file.
  if (!slot && ctx.state->running_is_watched.load() &&
      cancel_and_wait_until_idle(*ctx.state, std::chrono::seconds(30))) {
    slot = RunSlot::claim(*ctx.state, RunKind::Backup);
  }
  if (!slot) return fail(slot.error());
  const CancelFlag cancel = (*slot)->cancel();
  auto outcome = on_worker_thread<std::vector<TaskSummary>>("backup worker", [&] {
    // A run nobody started by hand gives way to what the user is doing; the
    // worker is a thread of its own, so this ends with the run.
    if (*trigger != RunTrigger::User) (void)platform::set_thread_priority(platform::WorkPriority::Background);
    return run_worker(ctx, *ids, allow_deletions, hold_last_copies, cancel, *mode);
  });
  if (!outcome) return fail(outcome.error());
  Json answer = Json::array();
  for (const auto& summary : *outcome) answer.push_back(to_json(summary));
  return answer;
}

void request_cancel(AppState& state) {
  auto slot = state.cancel_flag.lock();
  if (!slot) return;  // a broken slot means no run can be told
  const std::optional<CancelFlag>& current = **slot;
  if (current.has_value() && *current) (*current)->store(true, std::memory_order_release);
}

bool cancel_and_wait_until_idle(AppState& state, std::chrono::milliseconds limit) {
  request_cancel(state);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      auto running = state.running.lock();
      if (!running || !**running) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<Json> cmd_cancel_backup(const CommandContext& ctx, const Json& /*args*/) {
  // Cancelling is never an error, not even with nothing to cancel.
  request_cancel(*ctx.state);
  return Json(nullptr);
}

Result<Json> cmd_cancel_scrub(const CommandContext& ctx, const Json& /*args*/) {
  return Json(ctx.state->scrub->cancel());
}

Result<Json> cmd_wait_scrub(const CommandContext& ctx, const Json& /*args*/) {
  ctx.state->scrub->wait_idle();
  return Json(nullptr);
}

Result<Json> cmd_is_running(const CommandContext& ctx, const Json& /*args*/) {
  auto running = ctx.state->running.lock();
  return Json(running ? **running : false);
}

Result<Json> cmd_running_job(const CommandContext& ctx, const Json& /*args*/) {
  const char* kind = nullptr;
  {
    // The kind is set and cleared with the slot, under its lock.
    auto running = ctx.state->running.lock();
    if (!running) return fail(running.error());
    if (!**running) return Json(nullptr);
    kind = ctx.state->running_is_verify.load() ? "verify" : ctx.state->running_is_restore.load() ? "restore" : "backup";
  }
  Json answer = Json::object();
  answer["kind"] = kind;
  return answer;
}

Result<Json> cmd_list_logs(const CommandContext& ctx, const Json& /*args*/) {
  auto paths = list_logs(ctx.state->logs_dir);
  if (!paths) return fail(paths.error());
  return Json(*paths);
}

Result<Json> cmd_read_log(const CommandContext& ctx, const Json& args) {
  auto path = command_arg(args, "read_log", "path", string_from_json);
  if (!path) return fail(path.error());
  auto text = read_log(ctx.state->logs_dir, *path);
  if (!text) return fail(text.error());
  return Json(*text);
}

}  // namespace vellum
