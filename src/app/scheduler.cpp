#include "app/scheduler.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "store/codec.h"
#include "store/time_text.h"

namespace vellum {

namespace {

// An unsigned decimal that fits 32 bits, digits only with one optional "+".
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

bool time_matches(std::string_view time, int hour, int minute) {
  if (hour < 0 || minute < 0) return false;  // no clock reads so; never let one wrap into a match
  const auto colon = time.find(':');
  if (colon == std::string_view::npos) return false;
  const auto rest = time.substr(colon + 1);
  const auto second_piece = rest.substr(0, rest.find(':'));
  const std::uint32_t h = read_u32(time.substr(0, colon)).value_or(99);
  const auto m = read_u32(second_piece);
  if (!m) return false;
  return h == static_cast<std::uint32_t>(hour) && *m == static_cast<std::uint32_t>(minute);
}

std::vector<ScheduleDue> collect_due_tasks(AppState& state, platform::WallTime now) {
  std::vector<ScheduleDue> due;
  auto cfg = state.config.lock();
  if (!cfg) return due;
  const auto local = platform::to_local(now);
  const std::string minute_slot = format_local(local, "%Y%m%d%H%M");
  auto keys = state.fired_keys.lock();
  if (!keys) return due;
  if ((*keys)->size() > 500) (*keys)->clear();
  for (const auto& task : (*cfg)->tasks) {
    if (!task.enabled || !task.schedule) continue;
    const Schedule& s = *task.schedule;
    std::string slot;
    switch (s.kind) {
      case ScheduleKind::Daily:
        if (!s.time || !time_matches(*s.time, local.hour, local.minute)) continue;
        slot = minute_slot;
        break;
      case ScheduleKind::Weekly: {
        if (!s.time || !s.weekdays) continue;
        const auto& days = *s.weekdays;
        if (std::find(days.begin(), days.end(), static_cast<std::uint8_t>(local.weekday)) == days.end()) continue;
        if (!time_matches(*s.time, local.hour, local.minute)) continue;
        slot = minute_slot;
        break;
      }
      case ScheduleKind::IntervalHours: {
        const std::uint32_t h = s.every_hours.value_or(0);
        if (h < 1 || h > 168) continue;
        if (!s.interval_start_at) continue;
        const auto anchor = parse_rfc3339_seconds(*s.interval_start_at);
        if (!anchor) continue;
        const std::int64_t elapsed = now.seconds - *anchor;
        const std::int64_t period = static_cast<std::int64_t>(h) * 3600;
        if (elapsed < period) continue;
        if (elapsed % period > 59) continue;
        const std::int64_t n = floor_div(elapsed, period);
        slot = "interval:" + std::to_string(*anchor) + ":" + std::to_string(h) + ":" + std::to_string(n);
        break;
      }
    }
    std::string key = task.id + ":" + slot;
    if (!(*keys)->insert(std::move(key)).second) continue;
    due.push_back(ScheduleDue{task.id, task.name});
  }
  return due;
}

void spawn_scheduler(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events) {
  std::thread([state = std::move(state), events = std::move(events)] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(20));
      for (const auto& due : collect_due_tasks(*state, platform::now_wall())) {
        events->emit("schedule-due", to_json(due));
      }
    }
  }).detach();
}

}  // namespace vellum
