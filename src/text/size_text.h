#pragma once

#include <cstdint>
#include <string>

namespace vellum {

// How a size is written for people. The window, the run logs and the
// summaries show two decimals of 1024-based units named KB, MB and GB
// ("1023 B", "1.50 KB", "512.00 MB", "3.00 GB"); the command line's
// progress and result lines are narrower and name the units as binary
// ("1023 B", "1.5 KiB", "4.0 MiB", "2.0 TiB").
enum class SizeStyle : std::uint8_t { Shown, Terse };

// Safe to call from any thread.
std::string format_size(std::uint64_t bytes, SizeStyle style = SizeStyle::Shown);

}  // namespace vellum
