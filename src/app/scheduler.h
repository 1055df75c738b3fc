#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/ipc/events.h"
#include "platform/clock.h"
#include "store/json.h"
#include "store/records.h"

namespace vellum {

// Whether a schedule time text ("9:5", "09:05", "09:05:30") names hour:minute.
bool time_matches(std::string_view time, int hour, int minute);

// One occurrence of a schedule: when it fell due and the slot text that
// names it in a firing key.
struct Occurrence {
  std::int64_t at = 0;  // Unix seconds
  std::string slot;
};

// The latest occurrence of a schedule at or before `now`; nothing for an
// incomplete or unreadable schedule. Daily and weekly times follow the
// local clock (a minute the clock skips does not occur that day; a minute
// it repeats occurs once, at its first instant); intervals follow absolute
// time from their anchor.
std::optional<Occurrence> last_occurrence(const Schedule& schedule, platform::WallTime now);

// What a pass looks for.
enum class Pass {
  // Occurrences whose minute (or interval window) is open now.
  OnTime,
  // Those, and for every other task the last occurrence that passed since
  // the task last ran or was saved without a run, reported as missed. Used
  // at start-up, after a suspend and when the clock was put forward.
  CatchUp,
};

// One pass over the tasks at the instant `now`: the tasks due, in
// configuration order, each occurrence reported once (its key is kept in
// fired_keys, so a missed reminder and an on-time one never repeat each
// other). Takes the configuration lock, then the fired_keys lock. A task
// tied to a disk that is not connected is passed over without its
// occurrence being kept, so that its reminder waits for the disk (and then
// comes as missed). `only`: look at these tasks alone.
std::vector<ScheduleDue> collect_due_tasks(AppState& state, platform::WallTime now, Pass pass = Pass::OnTime,
                                           const std::vector<std::string>* only = nullptr);

// Whether scheduled and connect-triggered runs wait now: the setting is on
// and the machine runs on its battery.
bool paused_on_battery(const AppSettings& settings);

// The power state as the page shows it on the cards (event "power-changed",
// command power_status).
struct PowerStatus {
  bool on_battery = false;
  bool paused = false;  // on battery with pauseOnBattery on
};
Result<PowerStatus> power_status(AppState& state);
Json to_json(const PowerStatus& v);

// Tells from successive readings of the wall clock and the monotonic clock
// whether the wall clock moved on by more than the monotonic one: a suspend
// (the monotonic clock stands still in it) or the clock put forward. A clock
// put back is no jump: nothing can have been missed.
class ClockJumps {
 public:
  static constexpr std::int64_t kThresholdMs = 30'000;
  // The first reading only sets the baseline.
  bool jumped(platform::WallTime wall, std::int64_t monotonic_ms);

 private:
  std::optional<std::int64_t> last_gap_ms_;
};

// Lets other threads ask the scheduler for a catch-up pass right away (the
// system resumed from suspend). Safe from any thread.
class SchedulerWake {
 public:
  void request_catch_up();
  // Waits up to `timeout`; true when a catch-up was asked for meanwhile.
  bool wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool requested_ = false;
};

// Starts the detached scheduler thread: a catch-up pass 20 seconds after
// start, then a pass every 20 seconds (a catch-up one after a clock jump or
// a wake request), and one "schedule-due" event per due task. Runs until
// the process ends.
void spawn_scheduler(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events,
                     std::shared_ptr<SchedulerWake> wake = std::make_shared<SchedulerWake>());

}  // namespace vellum
