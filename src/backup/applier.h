#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/cancel_flag.h"
#include "backup/plan.h"
#include "backup/progress_meter.h"
#include "backup/run_observer.h"
#include "backup/temp_name.h"
#include "store/model.h"
#include "store/records.h"

namespace vellum {

inline constexpr std::size_t kCopyChunkBytes = 262144;

struct CopyOutcome {
  enum class Kind { Copied, Cancelled, Failed };
  Kind kind = Kind::Copied;
  std::uint64_t bytes = 0;  // written, when Copied
  std::string error;        // "cancelled" or the failure's text
};

// "1023 B", "1.50 KB", "512.00 MB", "3.00 GB".
std::string format_size(std::uint64_t bytes);

// What a run takes from the settings, and whether this run may delete
// past the deletion guard.
struct RunSettings {
  bool keep_versions = true;
  std::uint32_t version_days = 30;
  std::uint32_t guard_percent = 50;
  bool allow_deletions = false;
};

// Carries one task out: plans it, checks the space verdict, creates the
// target folder and applies the plan. Never fails; every outcome is in the
// summary. Runs on the run's worker thread.
TaskSummary execute_task(const BackupTask& task, const std::vector<std::string>& global_excludes,
                         const CancelFlag& cancel, RunObserver& observer, const RunSettings& settings = {});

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
