#pragma once

#include <memory>

#include "app/app_state.h"

namespace vellum {

// Runs the desktop program: the window "main" with the embedded page, the
// tray icon and the scheduler, until the window is closed or "退出" is
// chosen. Call on the main thread, once, with the process's argv; GTK is
// initialised here, so the headless mode never touches it. Returns the
// exit code for a start that failed; a normal end exits the process at
// once with 0, without waiting for a backup run.
int run_desktop(std::shared_ptr<AppState> state, int argc, char** argv);

}  // namespace vellum
