/*
 * Runs one backup task: reports that planning has begun, builds the plan, and then either applies
 * it or returns a failed summary before anything changes.
 */
#include "backup/applier.h"
#include "backup/engine.h"
#include "platform/clock.h"

namespace vellum {

TaskSummary execute_task(const BackupTask& task, const std::vector<std::string>& global_excludes,
                         const CancelFlag& cancel, EventSink& events) {
  // Taken before planning, so both outcomes count from the same start.
  const std::int64_t started = platform::monotonic_ms();
  emit_progress(events, BackupProgress{task.id, task.name, "planning", {}, 0, 0, 0, 0});
  auto plan = build_plan(task, global_excludes);
  if (!plan) return failed_before_applying(task, plan.error(), started);
  return apply_plan(*plan, task, cancel, events, started);
}

}  // namespace vellum
