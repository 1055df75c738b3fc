#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/events.h"
#include "platform/clock.h"
#include "store/records.h"

namespace vellum {

// Whether a schedule time text ("9:5", "09:05", "09:05:30") names hour:minute.
bool time_matches(std::string_view time, int hour, int minute);

// One pass over the tasks at the instant `now`: the tasks due now, in
// configuration order, each occurrence reported once (its key is kept in
// fired_keys). Takes the configuration lock, then the fired_keys lock.
std::vector<ScheduleDue> collect_due_tasks(AppState& state, platform::WallTime now);

// Starts the detached scheduler thread: every 20 seconds a pass, and one
// "schedule-due" event per due task. Runs until the process ends.
void spawn_scheduler(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events);

}  // namespace vellum
