#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/messages.h"
#include "text/result.h"

namespace vellum {

enum class BackupMode { Mirror, Incremental };
enum class ScheduleKind { Daily, Weekly, IntervalHours };
enum class LastResult { Success, Partial, Failed };

// What a task backs up: a path (folder or single file) or the user's desktop.
struct SourceSpec {
  enum class Kind { Path, Desktop };
  Kind kind = Kind::Path;
  std::string path;  // only for Kind::Path

  static SourceSpec from_path(std::string p) { return SourceSpec{Kind::Path, std::move(p)}; }
  static SourceSpec desktop() { return SourceSpec{Kind::Desktop, {}}; }
  [[nodiscard]] bool is_desktop() const { return kind == Kind::Desktop; }
  bool operator==(const SourceSpec&) const = default;
};

struct Schedule {
  ScheduleKind kind = ScheduleKind::Daily;
  std::optional<std::string> time;
  std::optional<std::vector<std::uint8_t>> weekdays;
  std::optional<std::uint32_t> every_hours;
  std::optional<std::string> interval_start_at;
  bool operator==(const Schedule&) const = default;
};

struct BackupTask {
  std::string id;
  std::string name;
  SourceSpec source;
  std::string target_dir;
  BackupMode mode = BackupMode::Incremental;
  std::vector<std::string> excludes;
  std::optional<Schedule> schedule;
  bool enabled = true;
  std::optional<std::string> last_run_at;
  std::optional<LastResult> last_result;
  // Later additions, written after the rest so older files and older
  // programs keep working. When the task was last saved: a task that never
  // ran catches up on missed reminders only from then. Absent (a file from
  // before) means unknown, and such a task catches up once it has run or
  // been saved again.
  std::optional<std::string> saved_at;
  // The end of the last run whose result was "success"; the stale mark
  // counts from it.
  std::optional<std::string> last_success_at;
  // The id in the `.vellum-target` marker of the disk this task backs up
  // to, recorded by its first run that found the target folder. With one,
  // the task runs only where that marker is and never creates its target.
  std::optional<std::string> target_id;
  // Run a due or missed backup as soon as the task's disk is connected,
  // without asking.
  bool run_when_connected = false;
  // Since when every file of the backup and its versions has been read
  // back and found as recorded (the oldest of their last checks).
  std::optional<std::string> last_verified_at;
  // The last run was cancelled: its result is stored as "failed", and is
  // shown as cancelled.
  bool last_run_cancelled = false;
  // Watch the source while the program runs and back up what changed a few
  // seconds after the changes stop.
  bool continuous = false;
  // Programs run before and after each run of the task, as argument lists
  // (no shell); absent: none. A failing beforeRun skips the backup.
  std::optional<std::vector<std::string>> before_run;
  std::optional<std::vector<std::string>> after_run;
  bool operator==(const BackupTask&) const = default;
};

struct AppSettings {
  std::vector<std::string> global_excludes;
  bool preview_before_backup = false;
  bool start_with_windows = false;
  bool mirror_warning_accepted = false;
  bool onboarding_done = false;
  // Old copies moved aside by runs, and for how many days they are kept.
  bool keep_versions = true;
  std::uint32_t version_days = 30;
  // A mirror run deleting this share of its backup or more waits for a yes;
  // 0 switches the guard off.
  std::uint32_t delete_guard_percent = 50;
  // Read each copy back from the disk and compare it before it is used.
  bool verify_after_copy = false;
  // After each successful run, this share of the backup's bytes is read
  // back (the files checked longest ago); 0 switches it off.
  std::uint32_t scrub_percent = 10;
  // Kept versions are thinned by age: every version younger than
  // keep_all_days stays, then the newest of each day until keep_daily_days,
  // then the newest of each week until version_days.
  std::uint32_t keep_all_days = 1;
  std::uint32_t keep_daily_days = 30;
  // How long the changes of a watched task must have stopped before they are
  // backed up.
  std::uint32_t continuous_delay_seconds = 10;
  // The most a run writes per second, in MB (1,000,000 bytes); 0: no limit.
  std::uint32_t max_write_mbps = 0;
  // While the machine runs on its battery, scheduled and connect-triggered
  // runs wait for mains; a run started by hand goes.
  bool pause_on_battery = true;
  // How long a task's beforeRun or afterRun may take before it is ended.
  std::uint32_t hook_timeout_seconds = 600;
  bool operator==(const AppSettings&) const = default;
};

struct AppConfig {
  AppSettings settings;
  std::vector<BackupTask> tasks;
  bool operator==(const AppConfig&) const = default;
};

const char* to_text(BackupMode v);
const char* to_text(ScheduleKind v);
const char* to_text(LastResult v);

AppSettings default_settings();
std::string default_task_name(const SourceSpec& source);

// Normalises a task before it is stored: assigns a missing id, names a
// nameless task, checks and anchors an interval schedule and stamps the
// time of saving.
Result<BackupTask> prepare_task(BackupTask task);

inline constexpr std::uint32_t kMaxVersionDays = 3650;
inline constexpr std::uint32_t kMinContinuousDelaySeconds = 2;
inline constexpr std::uint32_t kMaxContinuousDelaySeconds = 600;
inline constexpr std::uint32_t kMaxHookTimeoutSeconds = 86400;
// The ranges of the settings that have one, checked before settings are
// saved. Stored files are read as they are; users of the values clamp.
[[nodiscard]] Status check_settings(const AppSettings& settings);

// A path with a NUL character would be cut short by every system call, so
// such a source or target is refused wherever a task comes in or runs.
[[nodiscard]] Status check_task_paths(const BackupTask& task);

}  // namespace vellum
