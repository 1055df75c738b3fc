#pragma once

#include <string>
#include <vector>

namespace vellum::platform {

// The one command line a Windows program is started with, written so that
// the C runtime's rules take it apart into exactly `argv` again: no shell
// reads it, and no argument can run into the next. argv[0] is read by
// simpler rules (quotes only, no escapes), which a program's name never
// needs more than.
std::string command_line_of(const std::vector<std::string>& argv);

}  // namespace vellum::platform
