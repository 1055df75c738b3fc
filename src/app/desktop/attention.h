#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "store/json.h"
#include "store/model.h"
#include "store/records.h"

namespace vellum {

// What calls for the user's attention while the window is out of sight:
// backups gone stale and runs that did not fully succeed. Plain functions;
// the shell shows the results (tray title, desktop notification).

// How old a task's last success may get: two of its schedule periods
// (daily: 2 days, weekly: 14 days, every N hours: 2N hours), or 7 days
// without a schedule.
std::int64_t stale_after_seconds(const BackupTask& task);

// Whether an enabled task's last successful run is older than
// stale_after_seconds at `now`. Without a success on record it counts
// from the task's last save, and for a file from before those were kept,
// from its last run of any outcome (its last success can only be older).
// A task with none of these is not marked: there is nothing to measure.
bool is_stale(const BackupTask& task, platform::WallTime now);
std::size_t stale_count(const std::vector<BackupTask>& tasks, platform::WallTime now);

// The tray icon's title: "Vellum Backup", with "（N 个任务备份已过期）"
// while some are stale.
std::string tray_title(std::size_t stale);

// How far a run is, in whole percent of its bytes (of its items when it
// copies no bytes), never past 100; nothing while it plans.
std::optional<int> progress_percent(const BackupProgress& progress);
// The icon's title during a backup: "<title> · 备份中 42%".
std::string running_tray_title(const std::string& title, int percent);

// The desktop notification for a run that ended failed or partial, from
// its "backup-summary" payload: the task's name and its first error.
// Nothing for a success or a run the user cancelled.
struct RunAlert {
  std::string title;
  std::string body;
};
std::optional<RunAlert> run_alert(const Json& summary);

}  // namespace vellum
