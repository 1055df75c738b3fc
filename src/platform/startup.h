#pragma once

#include <string>
#include <vector>

namespace vellum::platform {

// Standard input, output and error carry bytes as they are: no line-end
// translation (Windows opens them in text mode, which would turn the "\n"
// of every JSON line into "\r\n" and stop at a 0x1A byte). On a Windows
// console, text goes out as UTF-8. Call first thing in main().
void prepare_standard_streams();

// The program's arguments as UTF-8 (on Windows from the wide command line:
// the narrow argv holds the ANSI code page, which cannot hold every path).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace vellum::platform
