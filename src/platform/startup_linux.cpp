#include "platform/startup.h"

#include <unistd.h>

namespace vellum::platform {

// Linux streams carry bytes unchanged and argv is already the bytes the
// user gave.
void prepare_standard_streams() {}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

NativeHandle standard_input() { return STDIN_FILENO; }

NativeHandle standard_output() { return STDOUT_FILENO; }

}  // namespace vellum::platform
