#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backup/cancel_flag.h"
#include "backup/copy/applier.h"
#include "backup/layout/path_safety.h"
#include "backup/messages.h"
#include "backup/plan/plan.h"
#include "backup/progress/progress_meter.h"
#include "backup/progress/run_observer.h"
#include "backup/walk/scanner.h"
#include "store/model.h"
#include "text/result.h"

namespace vellum {

// The task-set validation run before a save and before a run: absolute
// paths, resolvable targets, and no two tasks whose backups overlap. A
// task's kept versions count as part of its backup.
//
// `saving_id` names a task being saved: it may share its backup with no
// other task, not even one of the same source (two tasks writing one backup
// undo each other's work), and its target may not lie inside its source
// nor hold it, when the source can be found. Pairs of other tasks keep the
// run's rule, so an older list with such a pair still saves and runs.
Status validate_task_targets(const std::vector<BackupTask>& tasks, std::string_view saving_id = {});

// Carries one task out: plans it, checks the space verdict, creates the
// target folder and applies the plan. Never fails; every outcome is in the
// summary. Runs on the run's worker thread.
TaskSummary execute_task(const BackupTask& task, const std::vector<std::string>& global_excludes,
                         const CancelFlag& cancel, RunObserver& observer, const RunSettings& settings = {});

}  // namespace vellum
