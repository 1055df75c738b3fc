/*
 * Writes a byte count in 1024-based units, with two decimals and KB/MB/GB names, or one decimal
 * and binary names.
 */
#include "text/size_text.h"

#include <cstdio>
#include <iterator>

namespace vellum {

std::string format_size(std::uint64_t bytes, SizeStyle style) {
  static const char* const kShown[] = {"B", "KB", "MB", "GB"};
  static const char* const kTerse[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  const bool shown = style == SizeStyle::Shown;
  const std::size_t units = shown ? std::size(kShown) : std::size(kTerse);
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Division stops at the style's largest unit, so huge sizes show large GB or TiB numbers. 1536
  // becomes "1.50 KB" or "1.5 KiB", and anything below 1024 prints as an exact integer.
  while (value >= 1024 && unit + 1 < units) {
    value /= 1024;
    ++unit;
  }
  char buf[48];
  if (unit == 0) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (shown) {
    std::snprintf(buf, sizeof buf, "%.2f %s", value, kShown[unit]);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f %s", value, kTerse[unit]);
  }
  return buf;
}

}  // namespace vellum
