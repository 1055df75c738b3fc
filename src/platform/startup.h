#pragma once

#include <string>
#include <vector>

#include "platform/native_handle.h"

namespace vellum::platform {

// Standard input, output and error carry bytes as they are: no line-end
// translation (Windows opens them in text mode, which would turn the "\n"
// of every JSON line into "\r\n" and stop at a 0x1A byte). On a Windows
// console, text goes out as UTF-8. Call first thing in main().
void prepare_standard_streams();

// The program's arguments as UTF-8 (on Windows from the wide command line:
// the narrow argv holds the ANSI code page, which cannot hold every path).
std::vector<std::string> program_arguments(int argc, char** argv);

// Standard input and output as the handles the platform's reads and writes
// take (descriptors 0 and 1 on Linux; the console's or pipe's HANDLEs on
// Windows, where descriptor numbers mean nothing to the system).
NativeHandle standard_input();
NativeHandle standard_output();

}  // namespace vellum::platform
