#pragma once

// copy/: carrying a plan out.
//   applier takes the plan's items in order -> item_driver makes folders,
//   puts copies in place and deletes -> copy_ahead copies the next files
//   on a thread of its own -> staged_copy writes a temporary file, hashes
//   what it moves and renames it into place; kept_metadata brings owners,
//   attributes, ACLs and hard links along; write_throttle caps the rate.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/cancel_flag.h"
#include "backup/layout/temp_name.h"
#include "backup/plan/plan.h"
#include "backup/progress/progress_meter.h"
#include "backup/progress/run_observer.h"
#include "backup/verify/verify.h"
#include "store/model.h"
#include "store/records.h"

namespace vellum {

// What a run takes from the settings, and whether this run may delete
// past the deletion guard.
struct RunSettings {
  bool keep_versions = true;
  std::uint32_t version_days = 30;
  std::uint32_t guard_percent = 50;
  bool allow_deletions = false;
  // Each copy is read back from the disk and compared before it is used.
  bool verify_after_copy = false;
  // After a successful run, this share of the backup's bytes (the files
  // checked longest ago) is read back and compared with the index, after
  // the run's result, by whoever takes the job left in `scrub_later`
  // (none: no read-back).
  std::uint32_t scrub_percent = 10;
  // How kept versions are thinned after the run (version_days bounds them).
  std::uint32_t keep_all_days = 1;
  std::uint32_t keep_daily_days = 30;
  // A run started in the window with nobody shown what it removes stops
  // before giving up a deleted file's last copy for room, and says so.
  bool hold_last_copies = false;
  // The most this run writes per second, in MB (1,000,000 bytes); 0: no limit.
  std::uint32_t max_write_mbps = 0;
  std::optional<ScrubJob>* scrub_later = nullptr;
};

// The summary of a task that ended before any item was applied.
TaskSummary failed_before_applying(const BackupTask& task, std::string message, std::int64_t started_ms);

// Everything execute_task does after planning. started_ms is the monotonic
// instant (platform::monotonic_ms) the task began, for durationMs.
TaskSummary apply_plan(const BackupPlan& plan, const BackupTask& task, const CancelFlag& cancel, RunObserver& observer,
                       std::int64_t started_ms, const RunSettings& settings = {});
// The same, reporting through a meter the caller already started.
TaskSummary apply_plan(const BackupPlan& plan, const BackupTask& task, const CancelFlag& cancel, ProgressMeter& meter,
                       std::int64_t started_ms, const RunSettings& settings = {});

}  // namespace vellum
