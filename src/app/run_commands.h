#pragma once

#include <chrono>

#include "app/command_table.h"
#include "backup/applier.h"

namespace vellum {

inline constexpr const char* kRunInProgress = "已有备份任务在执行中";

// The outcome recorded on a task after a run, derived from its summary.
LastResult last_result_of(const TaskSummary& summary);

// Asks the run in progress, if any, to stop. Safe from any thread.
void request_cancel(AppState& state);

// Asks the run in progress to stop and waits, at most `limit`, until it has
// wound down: a copy stops after its current chunk and removes its
// temporary file first. True when no run is left. Safe from any thread;
// blocks the caller.
bool cancel_and_wait_until_idle(AppState& state, std::chrono::milliseconds limit);

// Backup runs. run_tasks blocks its calling thread until the run is over
// while the work happens on a worker thread of its own; the other commands
// here answer at once and are safe to call while a run is going on.
Result<Json> cmd_run_tasks(const CommandContext& ctx, const Json& args);
Result<Json> cmd_cancel_backup(const CommandContext& ctx, const Json& args);
Result<Json> cmd_is_running(const CommandContext& ctx, const Json& args);
Result<Json> cmd_list_logs(const CommandContext& ctx, const Json& args);
Result<Json> cmd_read_log(const CommandContext& ctx, const Json& args);

}  // namespace vellum
