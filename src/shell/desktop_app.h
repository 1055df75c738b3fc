#pragma once

#include <filesystem>
#include <memory>

#include "app/ipc/owner.h"

namespace vellum {

// Whether the process was started with "--minimized".
bool has_minimized_flag(int argc, char** argv);

// Runs the desktop program as the owner of its data folder (or, with a
// link to a process that owns it without a window, as its client until it
// ends, and then as the owner): the window
// "main" with the embedded page, the tray icon, the scheduler and the
// socket that other processes of the folder reach it by, until the window
// is closed or "退出" is chosen. Call on the main thread, once, with the process's argv; GTK is
// initialised here, so the headless mode never touches it. Returns the
// exit code for a start that failed; a normal end exits the process at
// once with 0, without waiting for a backup run.
int run_desktop(const std::filesystem::path& data_dir, Claim claim, int argc, char** argv);

}  // namespace vellum
