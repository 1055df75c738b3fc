#pragma once

#include <string>

namespace vellum::platform {

// A version 4 UUID from the kernel's random source, 36 lower-case characters
// in the 8-4-4-4-12 form. Safe to call from any thread.
std::string uuid_v4();

}  // namespace vellum::platform
