/*
 * Decides which scheduled backup tasks are due and runs the background loop that reports them. A
 * detached thread wakes every 20 seconds or on a SchedulerWake request, and uses ClockJumps to
 * turn a suspend or a forward clock change into a catch-up pass. It also tracks the battery pause
 * and emits one event per task that collect_due_tasks returns. Daily and weekly times are matched
 * against the current local minute, and intervals against last_occurrence. Each report is kept in
 * the shared fired_keys set as task id plus slot, and the on-time and catch-up paths build the
 * same slot for the same occurrence.
 */
#include "app/scheduler.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "backup/layout/target_disk.h"
#include "platform/power.h"
#include "store/codec.h"
#include "store/time_text.h"

namespace vellum {

namespace {

// An unsigned decimal that fits 32 bits, digits only with one optional "+".
std::optional<std::uint32_t> read_u32(std::string_view s) {
  // The single "+" is dropped before the empty check, so "+" alone is refused just like "".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked in 64 bits after every digit, so "4294967296" is refused at its last digit before
    // any wrap.
    if (v > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Rounds toward negative infinity rather than toward zero. For a = -1 and b = 3600, q is 0, the
// remainder is nonzero and the signs differ, so the result is -1. b must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct HourMinute {
  std::uint32_t hour;
  std::uint32_t minute;
};

// The first two pieces of a schedule time; an unreadable hour reads as 99,
// which no clock shows.
std::optional<HourMinute> read_time(std::string_view time) {
  const auto colon = time.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto rest = time.substr(colon + 1);
  // Minutes stop at the next colon, so any seconds field is ignored: "9:5" and "09:05:30" both
  // read as minute 5.
  const auto m = read_u32(rest.substr(0, rest.find(':')));
  if (!m) return std::nullopt;
  return HourMinute{read_u32(time.substr(0, colon)).value_or(99), *m};
}

// The key names the anchor and the period as well as the count, so changing either one yields
// fresh slots that match no fired key.
std::string interval_slot(std::int64_t anchor, std::uint32_t hours, std::int64_t n) {
  return "interval:" + std::to_string(anchor) + ":" + std::to_string(hours) + ":" + std::to_string(n);
}

bool on_weekday(const std::optional<std::vector<std::uint8_t>>& weekdays, int weekday) {
  // A missing weekday list matches no day at all.
  if (!weekdays) return false;
  const auto& days = *weekdays;
  return std::find(days.begin(), days.end(), static_cast<std::uint8_t>(weekday)) != days.end();
}

// Days looked back for a daily or weekly occurrence: a week, and a week more
// for a weekday whose time the clock skipped.
constexpr int kDaysBack = 15;

// The later of the task's last run and its last save: occurrences before
// it are not missed.
std::optional<std::int64_t> caught_up_until(const BackupTask& task) {
  std::optional<std::int64_t> since;
  for (const auto& text : {task.last_run_at, task.saved_at}) {
    if (!text) continue;
    // Unparseable texts are passed over; if neither text parses, the result is empty.
    if (const auto t = parse_rfc3339_seconds(*text); t && (!since || *t > *since)) since = t;
  }
  return since;
}

}  // namespace

bool time_matches(std::string_view time, int hour, int minute) {
  if (hour < 0 || minute < 0) return false;  // no clock reads so; never let one wrap into a match
  const auto hm = read_time(time);
  return hm && hm->hour == static_cast<std::uint32_t>(hour) && hm->minute == static_cast<std::uint32_t>(minute);
}

std::optional<Occurrence> last_occurrence(const Schedule& s, platform::WallTime now) {
  if (s.kind == ScheduleKind::IntervalHours) {
    const std::uint32_t h = s.every_hours.value_or(0);
    // A missing hour count reads as 0 and is refused, as is anything above a week.
    if (h < 1 || h > 168 || !s.interval_start_at) return std::nullopt;
    const auto anchor = parse_rfc3339_seconds(*s.interval_start_at);
    if (!anchor) return std::nullopt;
    const std::int64_t period = static_cast<std::int64_t>(h) * 3600;
    // Example: anchor 0, every 2 hours, now 7300. The period is 7200 and n is 1, so the occurrence
    // is at 7200 with slot "interval:0:2:1". Before one full period has passed, n is 0 and nothing
    // has occurred yet.
    const std::int64_t n = floor_div(now.seconds - *anchor, period);
    if (n < 1) return std::nullopt;
    return Occurrence{*anchor + n * period, interval_slot(*anchor, h, n)};
  }
  if (!s.time || (s.kind == ScheduleKind::Weekly && !s.weekdays)) return std::nullopt;
  const auto hm = read_time(*s.time);
  if (!hm || hm->hour > 23 || hm->minute > 59) return std::nullopt;
  const auto today = platform::to_local(now);
  // Walks back one local day at a time, and the first candidate not after now wins. Today's time
  // therefore counts only once it has passed.
  for (int back = 0; back < kDaysBack; ++back) {
    const auto at = platform::local_minute_instant(today.year, today.month, today.day - back,
                                                   static_cast<int>(hm->hour), static_cast<int>(hm->minute));
    // No instant means the clock skipped that minute on that day, so the previous day is tried.
    if (!at || at->seconds > now.seconds) continue;
    const auto local = platform::to_local(*at);
    // The weekday comes from the instant found, not from today, since the walk may have gone back
    // several days.
    if (s.kind == ScheduleKind::Weekly && !on_weekday(s.weekdays, local.weekday)) continue;
    // This is the same text as minute_slot in collect_due_tasks, so a missed report and an on-time
    // one for the same minute share a key.
    return Occurrence{at->seconds, format_local(local, "%Y%m%d%H%M")};
  }
  return std::nullopt;
}

std::vector<ScheduleDue> collect_due_tasks(AppState& state, platform::WallTime now, Pass pass,
                                           const std::vector<std::string>* only) {
  std::vector<ScheduleDue> due;
  auto cfg = state.config.lock();
  if (!cfg) return due;
  // Nothing is kept as reported: what falls due now comes as missed once
  // the machine is back on mains.
  if (paused_on_battery((*cfg)->settings)) return due;
  const auto local = platform::to_local(now);
  const std::string minute_slot = format_local(local, "%Y%m%d%H%M");
  // The fired_keys lock is taken while the configuration lock is still held.
  auto keys = state.fired_keys.lock();
  if (!keys) return due;
  // The set is bounded by emptying it whole once it passes 500 keys, which forgets which
  // occurrences were already reported.
  if ((*keys)->size() > 500) (*keys)->clear();
  for (const auto& task : (*cfg)->tasks) {
    if (!task.enabled || !task.schedule) continue;
    if (only != nullptr && std::find(only->begin(), only->end(), task.id) == only->end()) continue;
    // Skipped before any key is inserted.
    if (task.target_id && !target_disk_connected(task)) continue;
    const Schedule& s = *task.schedule;
    std::optional<std::string> slot;
    switch (s.kind) {
      case ScheduleKind::Daily:
        if (s.time && time_matches(*s.time, local.hour, local.minute)) slot = minute_slot;
        break;
      case ScheduleKind::Weekly:
        if (s.time && on_weekday(s.weekdays, local.weekday) && time_matches(*s.time, local.hour, local.minute)) {
          slot = minute_slot;
        }
        break;
      case ScheduleKind::IntervalHours:
        // An interval falls due during the first minute after each period.
        if (auto occ = last_occurrence(s, now); occ && now.seconds - occ->at <= 59) slot = std::move(occ->slot);
        break;
    }
    if (slot) {
      // insert is false for a key already held, so later passes within the same minute add
      // nothing.
      if ((*keys)->insert(task.id + ":" + *slot).second)
        due.push_back(ScheduleDue{task.id, task.name, false, std::nullopt});
      continue;
    }
    // An on-time pass stops here for tasks not due this minute.
    if (pass != Pass::CatchUp) continue;
    auto occ = last_occurrence(s, now);
    const auto since = caught_up_until(task);
    // A task with neither a run nor a save on record has nothing to measure by.
    if (!occ || !since || occ->at <= *since) continue;
    if (!(*keys)->insert(task.id + ":" + occ->slot).second) continue;
    // Reported as missed, with its due instant in local RFC 3339 text.
    due.push_back(ScheduleDue{task.id, task.name, true, rfc3339_local(platform::to_local({occ->at, 0}))});
  }
  return due;
}

bool paused_on_battery(const AppSettings& settings) { return settings.pause_on_battery && platform::on_battery(); }

Result<PowerStatus> power_status(AppState& state) {
  bool pause = false;
  {
    auto cfg = state.config.lock();
    if (!cfg) return fail(cfg.error());
    pause = (*cfg)->settings.pause_on_battery;
  }
  const bool battery = platform::on_battery();
  return PowerStatus{battery, pause && battery};
}

Json to_json(const PowerStatus& v) { return Json{{"onBattery", v.on_battery}, {"paused", v.paused}}; }

bool ClockJumps::jumped(platform::WallTime wall, std::int64_t monotonic_ms) {
  const std::int64_t gap = wall.seconds * 1000 + wall.nanos / 1'000'000 - monotonic_ms;
  // Example: between two readings the wall clock moves 90 s and the monotonic clock 20 s, so the
  // gap grows by 70000 ms, above 30000, and this is a jump. A clock put back shrinks the gap and
  // never counts.
  const bool jumped = last_gap_ms_ && gap - *last_gap_ms_ > kThresholdMs;
  // The baseline moves on every call, so each jump is reported once.
  last_gap_ms_ = gap;
  return jumped;
}

void SchedulerWake::request_catch_up() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the mutex before notifying, so a waiter that checks it cannot miss the
    // request.
    requested_ = true;
  }
  cv_.notify_all();
}

bool SchedulerWake::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups and also a request made before the wait began.
  cv_.wait_for(lock, timeout, [this] { return requested_; });
  // Clears the flag as it is read, so one request yields one catch-up pass.
  return std::exchange(requested_, false);
}

void spawn_scheduler(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events,
                     std::shared_ptr<SchedulerWake> wake) {
  // The thread holds its own shared pointers, so the state, the sink and the wake object outlive
  // the caller.
  std::thread([state = std::move(state), events = std::move(events), wake = std::move(wake)] {
    ClockJumps jumps;
    // The first pass catches up on what fell due while the program was not running.
    bool catch_up = true;
    // Since paused starts false, a start while paused on battery emits power-changed on the first
    // pass.
    bool paused = false;
    (void)jumps.jumped(platform::now_wall(), platform::monotonic_ms());
    for (;;) {
      if (wake->wait(std::chrono::seconds(20))) catch_up = true;
      const auto now = platform::now_wall();
      if (jumps.jumped(now, platform::monotonic_ms())) catch_up = true;
      // A failed configuration read leaves the tracked pause state unchanged.
      if (const auto status = power_status(*state); status && status->paused != paused) {
        paused = status->paused;
        events->emit("power-changed", to_json(*status));
        // Back on mains: what waited comes once, as missed.
        if (!paused) catch_up = true;
      }
      for (const auto& due : collect_due_tasks(*state, now, catch_up ? Pass::CatchUp : Pass::OnTime)) {
        events->emit("schedule-due", to_json(due));
      }
      // A catch-up request lasts for one pass only.
      catch_up = false;
    }
  }).detach();
}

}  // namespace vellum
