#pragma once

// restore/: getting files back.
//   restore_points lists the backup and its kept versions and browses
//   them -> restore copies the chosen entries out through the same item
//   driver, asking before it overwrites, keeping what it replaces.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/cancel_flag.h"
#include "backup/progress/run_observer.h"
#include "backup/restore/restore_points.h"
#include "store/model.h"
#include "store/records.h"
#include "text/result.h"

namespace vellum {

// The way back: copying entries of a restore point to a folder. Nothing
// here follows a link inside the backup or below the destination, and
// nothing writes outside the destination. Safe on any thread; a restore
// runs on its run's worker.

struct RestoreRequest {
  BackupTask task;
  std::optional<std::string> version;
  std::vector<std::string> paths;          // relative to the point; "" is all of it
  std::optional<std::string> destination;  // none: where the entries came from
  bool overwrite = false;
  // Every configured task: what is replaced inside one's source is kept
  // among that task's versions (see execute_restore).
  std::vector<BackupTask> tasks;
};

// Copies the chosen entries into the destination through temporary files,
// with their times and permission bits, never replacing anything unless
// asked to. With `overwrite` what is replaced is kept first: inside the
// source of the request's task (or of another task) it is copied among that
// task's versions on its backup disk, as a version folder named like a
// run's that list_restore_points lists, and the source gains no folder;
// anywhere else it is moved to
// <destination>/.vellum-versions/restore-<start>/<path>. Fails only for a
// request that must not start (bad path, version or destination); every
// other outcome is in the summary (its log_path left empty).
[[nodiscard]] Result<RestoreSummary> execute_restore(const RestoreRequest& request, const CancelFlag& cancel,
                                                     RunObserver& observer);

}  // namespace vellum
