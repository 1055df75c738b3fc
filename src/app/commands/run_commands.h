#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/commands/command_table.h"
#include "backup/copy/applier.h"
#include "store/codec.h"

namespace vellum {

inline constexpr const char* kRunInProgress = "已有备份任务在执行中";
inline constexpr const char* kRestoreInProgress = "已有恢复任务在执行中";
inline constexpr const char* kVerifyInProgress = "已有校验任务在执行中";
// Not shown to users: a watched task's run stopped for one the user started.
inline constexpr const char* kWatchedRunGaveWay = "watched run gave way to a run started by the user";

// WatchedBackup: a backup the watcher started, which a run the user starts
// stops and goes before.
enum class RunKind { Backup, Restore, Verify, WatchedBackup };

// The one run slot: a backup run, a restore and a verify never go at the same time.
// Holding a RunSlot means `running` is set and cancel_backup reaches this
// run's flag; dropping it puts both back to idle, however the run ended.
class RunSlot {
 public:
  // Claims the slot, or answers the busy text of the run that holds it.
  [[nodiscard]] static Result<std::unique_ptr<RunSlot>> claim(AppState& state, RunKind kind);
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  ~RunSlot();
  [[nodiscard]] const CancelFlag& cancel() const { return cancel_; }

 private:
  RunSlot(AppState& state, CancelFlag cancel) : state_(state), cancel_(std::move(cancel)) {}
  AppState& state_;
  CancelFlag cancel_;
  bool armed_ = true;
};

// Runs `work` on a thread of its own and waits for it, so that the command
// thread's caller (the bridge) is not what blocks on the disk; an exception
// inside becomes an error text beginning with `what`.
template <class T, class Work>
Result<T> on_worker_thread(const char* what, Work&& work) {
  Result<T> outcome = fail(std::string(what) + " did not run");
  std::thread worker([&] {
    try {
      outcome = work();
    } catch (const std::exception& ex) {
      outcome = fail(std::string(what) + " ended abnormally: " + ex.what());
    } catch (...) {
      outcome = fail(std::string(what) + " ended abnormally");
    }
  });
  worker.join();
  return outcome;
}

// Who started a run (the optional `trigger` of run_tasks): the user (the
// default) runs at normal priority; a confirmed reminder ("scheduled") and
// a connected disk ("connected") run in the background.
enum class RunTrigger { User, Scheduled, Connected };
Result<RunTrigger> run_trigger_arg(const Json& args);

// How many progress events a caller wants: one per item, or at most one
// per task every kCoalescePeriod plus each task's last.
enum class ProgressMode { Every, Coalesced };
inline constexpr std::chrono::milliseconds kCoalescePeriod{50};

// The optional `progress` member of run_tasks and restore: "every" (the
// default) or "coalesced".
Result<ProgressMode> progress_mode_arg(const Json& args, std::string_view command);

// A run's progress, sent on as events of one name. Coalesced, the event
// held back last is sent by finish_task(), so the final counts always
// arrive before the summary.
class ProgressEvents final : public RunObserver {
 public:
  ProgressEvents(EventSink& events, const char* name, ProgressMode mode = ProgressMode::Every)
      : events_(events), name_(name), mode_(mode) {}
  void on_progress(const BackupProgress& progress) override;
  // Sent as "plan-progress", never held back: planning reports a few a second at most.
  void on_plan_progress(const PlanProgress& progress) override;
  [[nodiscard]] bool wants_progress() const override { return events_.has_listeners(); }
  // Sends what a coalesced task held back; call when a task ends.
  void finish_task();

 private:
  EventSink& events_;
  const char* name_;
  ProgressMode mode_;
  std::optional<BackupProgress> held_;
  std::string sent_task_;
  std::chrono::steady_clock::time_point last_sent_;
};

// Writes the log of a finished task or restore (its summary with logPath
// still null); answers the log's path, or adds why it could not be written
// to `errors`. On the run's worker thread.
std::optional<std::string> write_summary_log(const AppState& state, const Json& summary, std::string_view name,
                                             std::vector<std::string>& errors,
                                             const std::vector<std::string>& notes = {});

// The outcome recorded on a task after a run, derived from its summary.
LastResult last_result_of(const TaskSummary& summary);

// Asks the run in progress, if any, to stop. Safe from any thread.
void request_cancel(AppState& state);

// Asks the run in progress to stop and waits, at most `limit`, until it has
// wound down: a copy stops after its current chunk and removes its
// temporary file first. True when no run is left. Safe from any thread;
// blocks the caller.
bool cancel_and_wait_until_idle(AppState& state, std::chrono::milliseconds limit);

// The log the runs of a watched task share within one hour, so that a
// day of saves does not fill the logs list.
struct HourlyLog {
  std::string hour;  // local "YYYYmmddHH" of the run that wrote it
  std::string path;
};

// One run of a watched task, on the caller's thread: `changed` (paths
// below its source) for a targeted run, nothing for a full one. Takes the
// run slot as run_tasks does and answers its busy text while another job
// holds it. Recorded and announced as run_tasks records its runs; the
// "backup-summary" event carries `continuous: true`.
Result<TaskSummary> run_watched_task(const CommandContext& ctx, const std::string& id,
                                     const std::optional<std::vector<std::string>>& changed, HourlyLog& log);

// Backup runs. run_tasks blocks its calling thread until the run is over
// while the work happens on a worker thread of its own; the other commands
// here answer at once and are safe to call while a run is going on.
Result<Json> cmd_run_tasks(const CommandContext& ctx, const Json& args);
Result<Json> cmd_cancel_backup(const CommandContext& ctx, const Json& args);
// Stops the read-back after runs and drops what it had left; the run slot
// is not touched. Answers whether there was one.
Result<Json> cmd_cancel_scrub(const CommandContext& ctx, const Json& args);
// Waits until the read-back after runs has ended or given way to a run:
// a process that leaves at once would stop it. Answers null.
Result<Json> cmd_wait_scrub(const CommandContext& ctx, const Json& args);
Result<Json> cmd_is_running(const CommandContext& ctx, const Json& args);
// What holds the run slot: {"kind": "backup" | "restore" | "verify"}, or
// null when nothing runs. A window that follows a job another client
// started names it and its cancel button by it.
Result<Json> cmd_running_job(const CommandContext& ctx, const Json& args);
Result<Json> cmd_list_logs(const CommandContext& ctx, const Json& args);
Result<Json> cmd_read_log(const CommandContext& ctx, const Json& args);

}  // namespace vellum
