#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backup/copy/applier.h"
#include "backup/plan/plan.h"
#include "text/result.h"

namespace vellum {

// Plans a task for the paths that changed alone (relative to the source
// folder, raw names, "/" between them), without walking the trees: each
// path is looked at again in the source through its folder's handle and
// compared with the backup's entry of that path only. A folder that
// appeared is compared in full, and in mirror mode a path gone takes its
// backup entry (with all inside) along. The deletion guard counts the whole
// backup. Nothing when only a full plan can tell: a source that is no plain
// folder, or a backup root not made yet.
Result<std::optional<BackupPlan>> build_targeted_plan(const BackupTask& task,
                                                      const std::vector<std::string>& global_excludes,
                                                      const std::vector<std::string>& changed,
                                                      PlanOptions options = {});

// execute_task for the changed paths: planned with build_targeted_plan
// (a full plan where that cannot tell) and applied as any plan is.
TaskSummary execute_targeted_task(const BackupTask& task, const std::vector<std::string>& global_excludes,
                                  const std::vector<std::string>& changed, const CancelFlag& cancel,
                                  RunObserver& observer, const RunSettings& settings = {});

}  // namespace vellum
