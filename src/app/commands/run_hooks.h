#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "backup/cancel_flag.h"
#include "platform/program.h"
#include "store/model.h"
#include "store/records.h"

namespace vellum {

// The programs a task runs before and after its backup (beforeRun,
// afterRun): what they are told, and what of them goes into the run log.

enum class HookStage { Before, After };

struct HookRun {
  std::vector<std::string> log_lines;  // the command, its output and how it ended
  std::optional<std::string> failure;  // how it failed; nothing when it exited with 0
  bool stopped = false;                // ended by the run's cancel
};

// VELLUM_TASK_ID, VELLUM_TASK_NAME, VELLUM_SOURCE and VELLUM_BACKUP, and
// for the command after the run VELLUM_RESULT.
platform::Environment hook_environment(const BackupTask& task, const std::optional<std::string>& result = {});

// The result as the command after the run reads it: success, partial,
// failed or cancelled.
std::string hook_result_text(const TaskSummary& summary);

// Runs one command to its end, its time limit or (when `cancel` is given)
// the run's cancel. Output that is no UTF-8 reaches the log with the bad
// bytes replaced.
HookRun run_hook(HookStage stage, const std::vector<std::string>& argv, const platform::Environment& env,
                 std::chrono::seconds limit, const CancelFlag& cancel);

}  // namespace vellum
