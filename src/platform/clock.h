#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vellum::platform {

// An instant on the real-time clock: seconds and nanoseconds since the epoch.
struct WallTime {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  bool operator==(const WallTime&) const = default;
};

// Local calendar fields of an instant, with the UTC offset in force then.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 Sunday .. 6 Saturday
  std::int32_t nanos = 0;
  long offset_seconds = 0;  // east of UTC
};

// Safe to call from any thread.
WallTime now_wall();
LocalTime to_local(WallTime t);
// The instant local calendar fields name (the zone's rules decide, DST
// included); nothing when they name no instant.
std::optional<WallTime> from_local(int year, int month, int day, int hour, int minute, int second);
// The first instant at which the local clock reads that date and minute,
// in the zone in force. `day` may run past the month's ends (0 is the last
// day of the month before). Nothing when the minute does not exist that
// day (skipped when the clock is put forward); of a minute that happens
// twice (the clock put back), the earlier.
std::optional<WallTime> local_minute_instant(int year, int month, int day, int hour, int minute);
// Milliseconds on a clock that never jumps; only differences mean anything.
std::int64_t monotonic_ms();

}  // namespace vellum::platform
