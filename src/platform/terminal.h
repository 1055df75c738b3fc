#pragma once

#include <functional>

namespace vellum::platform {

// Whether the descriptor is a terminal (a person is most likely watching).
bool is_terminal(int fd);

// The terminal's width in columns; 0 when it cannot be told.
int terminal_columns(int fd);

// From now on, Ctrl+C (SIGINT) and SIGTERM no longer end the process but
// call `on_interrupt` on a thread of its own, once per signal. Call it
// before starting other threads: they inherit the blocked signals.
void watch_interrupts(std::function<void()> on_interrupt);

}  // namespace vellum::platform
