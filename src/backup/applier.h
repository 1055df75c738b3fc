#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/cancel_flag.h"
#include "backup/plan.h"
#include "commands/events.h"
#include "store/json.h"
#include "store/model.h"

namespace vellum {

// Payload of "backup-progress": one before planning, then one per item.
struct BackupProgress {
  std::string task_id;
  std::string task_name;
  std::string phase;  // "planning" or "applying"
  std::string current_path;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

// The result of one task: answered by run_tasks, sent as "backup-summary"
// and written into the task's run log.
struct TaskSummary {
  std::string task_id;
  std::string task_name;
  bool success = false;
  bool cancelled = false;
  std::uint64_t copied = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::uint64_t bytes_copied = 0;
  std::uint64_t duration_ms = 0;
  std::vector<std::string> errors;
  std::optional<std::string> log_path;
};

Json to_json(const BackupProgress& v);
Json to_json(const TaskSummary& v);

inline constexpr std::size_t kCopyChunkBytes = 262144;
inline constexpr const char* kTempSuffix = ".vellumbak.tmp";

struct CopyOutcome {
  enum class Kind { Copied, Cancelled, Failed };
  Kind kind = Kind::Copied;
  std::uint64_t bytes = 0;  // written, when Copied
  std::string error;        // "cancelled" or the failure's text
};

// Copies a file into a new temporary file beside the target and renames it
// over the target, so the target holds either its old bytes or the whole
// new file. The cancel flag is looked at before the first chunk and after
// every chunk of at most 256 KiB. On failure or cancellation the temporary
// file is removed and the target is untouched.
CopyOutcome copy_file_via_temp(const std::filesystem::path& source, const std::filesystem::path& target,
                               const CancelFlag& cancel);

// ".<name>.<uuid>.vellumbak.tmp", the name cut at a UTF-8 character
// boundary where needed so that the whole stays within 255 bytes.
std::string temp_file_name(std::string_view target_name, std::string_view uuid);

// "1023 B", "1.50 KB", "512.00 MB", "3.00 GB".
std::string format_size(std::uint64_t bytes);

// Carries one task out: plans it, checks the space verdict, creates the
// target folder and applies the plan. Never fails; every outcome is in the
// summary. Runs on the run's worker thread.
TaskSummary execute_task(const BackupTask& task, const std::vector<std::string>& global_excludes,
                         const CancelFlag& cancel, EventSink& events);

// Emits "backup-progress", building the payload only when someone listens.
void emit_progress(EventSink& events, const BackupProgress& progress);

// The summary of a task that ended before any item was applied.
TaskSummary failed_before_applying(const BackupTask& task, std::string message, std::int64_t started_ms);

// Everything execute_task does after planning. started_ms is the monotonic
// instant (platform::monotonic_ms) the task began, for durationMs.
TaskSummary apply_plan(const BackupPlan& plan, const BackupTask& task, const CancelFlag& cancel, EventSink& events,
                       std::int64_t started_ms);

}  // namespace vellum
