#pragma once

#include <cstddef>
#include <cstdint>

namespace vellum::platform {

// Fills `out` from the system's strong random source; ends the process when
// there is none, since no id could then be trusted to be unique. One file
// per system implements it.
void fill_system_random(std::uint8_t* out, std::size_t len);

}  // namespace vellum::platform
