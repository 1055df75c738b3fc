#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "app/app_state.h"
#include "app/ipc/events.h"

namespace vellum {

// Keeps the user informed while the window is out of sight: the tray
// icon's title counts the stale backups (checked every minute and after
// every run), and a run that ends failed or partial while the window is
// hidden or minimised sends a notification whose click calls `show`. The
// returned sink is meant to hear the core's events; its emit() is safe from
// any thread, everything else happens on the main thread; the title is
// first set once the main loop runs. Main thread only.
std::shared_ptr<EventSink> watch_attention(std::shared_ptr<AppState> state, GtkWindow* window,
                                           std::function<void()> show);

}  // namespace vellum
