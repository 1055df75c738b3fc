#pragma once

#include <cstdio>
#include <memory>

#include "app/app_state.h"

namespace vellum {

// Serves the command table over JSON lines on standard input and output
// until input ends, then waits for the commands in flight and returns 0.
int run_stdio_bridge(std::shared_ptr<AppState> state, std::FILE* in, int out_fd);

}  // namespace vellum
