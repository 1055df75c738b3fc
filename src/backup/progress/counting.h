#pragma once

#include <cstdint>
#include <limits>

#include "platform/clock.h"

namespace vellum {

// a + b, or the largest count when that does not fit: totals never wrap.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Milliseconds since `started_ms` (platform::monotonic_ms), never negative.
inline std::uint64_t elapsed_ms(std::int64_t started_ms) {
  const std::int64_t d = platform::monotonic_ms() - started_ms;
  return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

}  // namespace vellum
