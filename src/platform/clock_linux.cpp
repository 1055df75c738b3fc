/*
 * Implements the Linux clock functions with clock_gettime, localtime_r and mktime, taking the zone
 * from the C library. local_minute_instant checks each candidate by converting it back, so a
 * skipped minute yields nothing and a repeated one yields the earlier instant.
 */
#include "platform/clock.h"

#include <ctime>

#include "platform/clock_fields.h"

namespace vellum::platform {

WallTime now_wall() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return WallTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec)};
}

LocalTime to_local(WallTime t) {
  const auto secs = static_cast<time_t>(t.seconds);
  tm fields{};
  localtime_r(&secs, &fields);
  return local_of_fields(fields, t.nanos, fields.tm_gmtoff);
}

std::optional<WallTime> local_minute_instant(int year, int month, int day, int hour, int minute) {
  // Normalise the date at noon, which exists on every day.
  tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  date.tm_hour = 12;
  date.tm_isdst = -1;
  (void)mktime(&date);
  std::optional<time_t> earliest;
  // Read once as standard and once as daylight time: a minute that exists
  // reads back unchanged under at least one of them, a repeated one under both.
  for (const int dst : {0, 1}) {
    tm fields{};
    fields.tm_year = date.tm_year;
    fields.tm_mon = date.tm_mon;
    fields.tm_mday = date.tm_mday;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_isdst = dst;
    // With tm_isdst forced, mktime reads the fields under that offset; a minute the clock skipped
    // comes back as another time and fails the check below.
    const time_t t = mktime(&fields);
    tm back{};
    if (localtime_r(&t, &back) == nullptr) continue;
    if (back.tm_year != date.tm_year || back.tm_mon != date.tm_mon || back.tm_mday != date.tm_mday ||
        back.tm_hour != hour || back.tm_min != minute) {
      continue;
    }
    if (!earliest || t < *earliest) earliest = t;
  }
  if (!earliest) return std::nullopt;
  return WallTime{static_cast<std::int64_t>(*earliest), 0};
}

std::int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are truncated to whole milliseconds.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::optional<WallTime> from_local(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t t = ::mktime(&tm);
  // A result of -1 is also the real instant one second before the epoch where the local date is
  // then 1969-12-31, so only that date is let through.
  if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mday == 31)) return std::nullopt;
  return WallTime{static_cast<std::int64_t>(t), 0};
}

}  // namespace vellum::platform
