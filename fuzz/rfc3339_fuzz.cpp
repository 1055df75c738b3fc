// parse_rfc3339_seconds on any text: no crash or overflow, and an instant it
// reads, written again in UTC, reads as the same instant.
#include <array>
#include <cstdio>

#include "fuzz_support.h"
#include "store/time_text.h"

namespace {

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of the days-since-epoch count, written independently of the
// reader so that the two check each other.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellum;
  const auto seconds = parse_rfc3339_seconds(fuzz::as_text(data, size));
  if (!seconds) return 0;
  const std::int64_t days = floor_div(*seconds, 86400);
  const std::int64_t in_day = *seconds - days * 86400;
  const Civil date = civil_from_days(days);
  // Offsets can push an instant just outside the four-digit years.
  if (date.year < 0 || date.year > 9999) return 0;
  std::array<char, 40> utc{};
  std::snprintf(utc.data(), utc.size(), "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(date.year),
                date.month, date.day, static_cast<long long>(in_day / 3600), static_cast<long long>(in_day / 60 % 60),
                static_cast<long long>(in_day % 60));
  const auto again = parse_rfc3339_seconds(utc.data());
  fuzz::require(again.has_value(), "the UTC form of a read instant is readable");
  fuzz::require(*again == *seconds, "the UTC form of a read instant is the same instant");
  return 0;
}
