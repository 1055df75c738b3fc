#pragma once

#include <functional>

namespace vellum {

// Calls `on_resume` on the main thread each time the system wakes from
// suspend, as logind announces on the system bus (PrepareForSleep with
// false). Without a system bus or logind it stays silent: the scheduler
// still notices a suspend by its clocks, only a little later. Main thread
// only; the watch lasts as long as the process.
void watch_resume(std::function<void()> on_resume);

}  // namespace vellum
