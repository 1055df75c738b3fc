#pragma once

// plan/: what a run will change.
//   source and backup walked side by side (plan_walk, in parallel) ->
//   items compared by size and time (links by their target) -> create,
//   update, delete, ordered folders first and deletions deepest first ->
//   counts, room on the disk, and the deletion guard's verdict.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/messages.h"
#include "backup/progress/progress_meter.h"
#include "store/model.h"
#include "store/records.h"
#include "text/result.h"

namespace vellum {

// How many excluded entries a run names in its log.
inline constexpr std::size_t kExcludedPathsListed = 200;

struct PlanOptions {
  // Planning for a run also removes the temporary files that an earlier,
  // killed run left in the backup folders it lists (see is_temp_file_name).
  bool remove_leftovers = false;
  // The deletion guard's limit in percent (0: off); see deletion_guard.h.
  std::uint32_t guard_percent = 0;
  // Also sum up what the task's kept versions hold (for a preview).
  bool measure_versions = false;
  // The run may remove old version folders to make room (kept versions are
  // on): reclaimableBytes is measured and spaceOk counts it. A run measures
  // it only when room is short; a preview (measure_versions) always.
  bool reclaim_versions = false;
  // Where the walk counts the source's folders and files as it meets them.
  PlanCounters* counters = nullptr;
};

// Plans one task: which files and folders to create, update or delete in its
// backup, how many bytes that copies and whether the target disk has room.
// Reads metadata only, and writes nothing but the removal of leftovers when
// asked to; holds no lock; safe on any thread.
Result<BackupPlan> build_plan(const BackupTask& task, const std::vector<std::string>& global_excludes,
                              PlanOptions options = {});

// Puts a plan's items in the order they are applied in, pairs the hard
// links and sets the counts and bytes to copy from them.
void order_and_count(BackupPlan& plan);

}  // namespace vellum
