#pragma once

// verify/: proving the backup.
//   checksum_index keeps, on the backup disk, a row per file written
//   (length, time, hash, when last read back) -> verify reads files back
//   against their rows -> repair copies damaged or missing files again
//   from a place that provably holds their bytes; the scrub after a run
//   reads back a share of the backup each time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "backup/cancel_flag.h"
#include "backup/messages.h"
#include "backup/progress/run_observer.h"
#include "backup/verify/checksum_index.h"
#include "backup/walk/folder_chain.h"
#include "store/model.h"
#include "store/records.h"
#include "text/result.h"

namespace vellum {

// Reading a backup back: every file of a task's backup and of its kept
// versions is hashed and compared with its row in the target's checksum
// index (see checksum_index.h).
//
// A file whose modification time equals its row's was not written since:
// a different length or content is damage (bit rot, a torn or truncated
// file). A file whose time differs from its row's, or that has no row, is
// hashed and recorded afresh and never reported as damage: a run killed
// between putting a file in place and writing its row leaves exactly that.

// The k-th of n shares of a backup's files (1-based). A file belongs to a
// share by a hash of its path, so the n shares together hold every file
// once, and a file stays in its share from one check to the next.
struct VerifyPortion {
  std::uint32_t k = 1;
  std::uint32_t n = 1;
};
[[nodiscard]] Result<VerifyPortion> parse_portion(std::string_view text);

// Checks the chosen share (none: everything) of a task's backup and versions.
// Fails only when the backup cannot be found or its index cannot be opened;
// unreadable files are listed among the errors and the check goes on.
// Progress goes out as BackupProgress with the phase "verifying".
[[nodiscard]] Result<VerifySummary> verify_backup(const BackupTask& task, std::optional<VerifyPortion> portion,
                                                  const CancelFlag& cancel, RunObserver& observer);

// Copies damaged or missing files (paths as verify_backup lists them) again
// from a place that provably holds their recorded bytes: the source when
// its length, time and hash equal the row, else another file of the
// backup or its versions with the same hash. Never writes to the source.
[[nodiscard]] Result<RepairSummary> repair_backup(const BackupTask& task, const std::vector<std::string>& paths,
                                                  const CancelFlag& cancel);

// What a successful run leaves for the read-back that follows it: the
// backup's place, the files the run has just written (reading them back
// right away would read the page cache) and how much to read.
struct ScrubJob {
  PlanRoots roots;
  BackupMode mode = BackupMode::Incremental;
  std::unordered_set<std::string> written;
  // The target folder as the run checked it, read through its handle (none: by its path).
  FolderRef target_root;
  std::uint32_t percent = 0;
  // How long the read-back may take, in ms (by default as long as the run took).
  std::int64_t budget_ms = 0;
  // The clock the budget runs on, in ms (none: platform::monotonic_ms).
  std::function<std::int64_t()> clock;
};

struct ScrubOutcome {
  // Damage and missing files, one text each.
  std::vector<std::string> problems;
  std::uint64_t files_checked = 0;
  // Stopped by `stop` before its share was read: the next pass goes on
  // with the files checked longest ago, which are the ones not read now.
  bool stopped = false;
};

// Reads back the files of the job's backup checked longest ago, up to its
// share of the backup's bytes and its time budget, leaving out those the
// run has just written. Rows a killed run may have left stale come first.
// Fails only when the index cannot be opened. `progress` is told before
// each file is read.
[[nodiscard]] Result<ScrubOutcome> scrub_backup(const ScrubJob& job, const CancelFlag& stop,
                                                const std::function<void(const BackupProgress&)>& progress = {});

// Since when every file of the task's backup and versions has been read
// back and found as recorded (seconds since 1970), when that is so.
[[nodiscard]] std::optional<std::int64_t> fully_checked_since(const BackupTask& task);

}  // namespace vellum
