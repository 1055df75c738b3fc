#include "platform/startup.h"

namespace vellum::platform {

// Linux streams carry bytes unchanged and argv is already the bytes the
// user gave.
void prepare_standard_streams() {}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace vellum::platform
