#pragma once

#include <string>
#include <vector>

#include "backup/plan.h"
#include "platform/result.h"
#include "store/model.h"

namespace vellum {

// Plans one task: which files and folders to create, update or delete in its
// backup, how many bytes that copies and whether the target disk has room.
// Reads metadata only; holds no lock; safe on any thread.
Result<BackupPlan> build_plan(const BackupTask& task, const std::vector<std::string>& global_excludes);

// The task-set validation run before a save and before a run: absolute
// paths, resolvable targets, and no two tasks whose backups overlap.
Status validate_task_targets(const std::vector<BackupTask>& tasks);

}  // namespace vellum
