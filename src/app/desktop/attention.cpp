/*
 * Turns a task's records and a run's payloads into what the shell shows while the window is
 * hidden. last_success picks the instant staleness counts from, stale_after_seconds gives the
 * allowed age, and is_stale and stale_count compare the two at a given wall time; progress_percent
 * reads a running backup, and run_alert reads a finished run's summary JSON.
 */
#include "app/desktop/attention.h"

#include <algorithm>

#include "app/commands/run_commands.h"
#include "app/messages.h"
#include "store/time_text.h"

namespace vellum {

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

// An absent text and a text parse_rfc3339_seconds cannot read both give nothing.
std::optional<std::int64_t> instant(const std::optional<std::string>& text) {
  return text ? parse_rfc3339_seconds(*text) : std::nullopt;
}

// Tries, in order: the recorded success time, the last run time when that run succeeded, the save
// time, and finally the last run time whatever its result.
std::optional<std::int64_t> last_success(const BackupTask& task) {
  if (auto t = instant(task.last_success_at)) return t;
  if (task.last_result == LastResult::Success) {
    if (auto t = instant(task.last_run_at)) return t;
  }
  if (auto t = instant(task.saved_at)) return t;
  return instant(task.last_run_at);
}

}  // namespace

std::int64_t stale_after_seconds(const BackupTask& task) {
  if (!task.schedule) return 7 * kDay;
  switch (task.schedule->kind) {
    case ScheduleKind::Daily:
      return 2 * kDay;
    case ScheduleKind::Weekly:
      return 14 * kDay;
    // Example: every 6 hours allows 2 × 6 × 3600 = 43200 seconds; 0 hours, or more than 168, falls
    // back to 7 days.
    case ScheduleKind::IntervalHours:
      // An unreadable number of hours is treated like no schedule.
      if (const auto h = task.schedule->every_hours.value_or(0); h >= 1 && h <= 168)
        return 2 * static_cast<std::int64_t>(h) * kHour;
      return 7 * kDay;
  }
  return 7 * kDay;
}

bool is_stale(const BackupTask& task, platform::WallTime now) {
  if (!task.enabled) return false;
  const auto since = last_success(task);
  // Strictly older: at exactly the allowed age the task is not stale yet. A task with no instant
  // to count from is never stale.
  return since && now.seconds - *since > stale_after_seconds(task);
}

std::size_t stale_count(const std::vector<BackupTask>& tasks, platform::WallTime now) {
  return static_cast<std::size_t>(
      std::count_if(tasks.begin(), tasks.end(), [&](const BackupTask& t) { return is_stale(t, now); }));
}

std::string tray_title(std::size_t stale) {
  if (stale == 0) return app_messages::kTrayTitle;
  return app_messages::stale_tray_title(stale);
}

std::optional<int> progress_percent(const BackupProgress& p) {
  if (p.phase != "applying") return std::nullopt;
  // Bytes are used whenever the run has a byte total, and items otherwise. Example: 50 of 200
  // bytes gives 25; the division is truncated and capped at 100.
  const std::uint64_t done = p.bytes_total > 0 ? p.bytes_done : p.done;
  const std::uint64_t total = p.bytes_total > 0 ? p.bytes_total : p.total;
  // Nothing to copy counts as complete instead of dividing by zero.
  if (total == 0) return 100;
  return static_cast<int>(std::min<std::uint64_t>(
      100, static_cast<std::uint64_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total))));
}

std::string running_tray_title(const std::string& title, int percent) {
  return app_messages::running_title(title, percent);
}

std::optional<RunAlert> run_alert(const Json& summary) try {
  if (!summary.is_object()) return std::nullopt;
  TaskSummary s;
  const auto count = [&](const char* key) { return summary.value(key, std::uint64_t{0}); };
  s.success = summary.value("success", false);
  s.cancelled = summary.value("cancelled", false);
  s.copied = count("copied");
  s.updated = count("updated");
  s.deleted = count("deleted");
  s.skipped = count("skipped");
  s.failed = count("failed");
  if (s.cancelled) return std::nullopt;
  const LastResult result = last_result_of(s);
  if (result == LastResult::Success) return std::nullopt;
  const std::string name = summary.value("taskName", std::string());
  std::string first_error;
  // Only a string first element is used; an absent, empty or non-string errors member leaves the
  // body without an error.
  if (const auto it = summary.find("errors");
      it != summary.end() && it->is_array() && !it->empty() && it->front().is_string()) {
    first_error = it->front().get<std::string>();
  }
  RunAlert alert;
  // Any result other than Success or Failed gets the partial title.
  alert.title = result == LastResult::Failed ? app_messages::kRunFailedTitle : app_messages::kRunPartialTitle;
  alert.body = app_messages::run_alert_body(name, first_error);
  return alert;
} catch (const Json::exception&) {
  // A member of an unexpected type: not a summary this program wrote.
  return std::nullopt;
}

}  // namespace vellum
