#include "platform/clock.h"

#include <time.h>

#include <array>
#include <cstdlib>

#include "platform/clock_fields.h"
#include "platform/win32_support.h"

namespace vellum::platform {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date; the month may run
// past 1..12 and the day past the month's ends.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y += (m - 1) >= 0 ? (m - 1) / 12 : -((12 - m) / 12);
  m = ((m - 1) % 12 + 12) % 12 + 1;
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (d - 1);
}

// A TZ variable, when set, is read by the C runtime (the tests pin their
// zone that way); otherwise the zone is the one set in Windows.
bool zone_from_environment() {
  const char* tz = std::getenv("TZ");
  return tz != nullptr && *tz != '\0';
}

LocalTime local_from_runtime(WallTime t) {
  const __time64_t secs = t.seconds;
  _tzset();
  tm fields{};
  if (_localtime64_s(&fields, &secs) != 0) return LocalTime{};
  tm copy = fields;
  return local_of_fields(fields, t.nanos, static_cast<long>(_mkgmtime64(&copy) - secs));
}

LocalTime local_from_system(WallTime t) {
  LocalTime out;
  LARGE_INTEGER ticks;
  ticks.QuadPart = win32::ticks_of_wall(WallTime{t.seconds, 0});
  FILETIME utc_file{ticks.LowPart, static_cast<DWORD>(ticks.HighPart)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!::FileTimeToSystemTime(&utc_file, &utc)) return out;
  // The zone's rules of that year, as a zone's offsets change over the years.
  TIME_ZONE_INFORMATION zone{};
  const bool have_zone = ::GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone) != 0;
  if (!::SystemTimeToTzSpecificLocalTime(have_zone ? &zone : nullptr, &utc, &local)) local = utc;
  out.year = local.wYear;
  out.month = local.wMonth;
  out.day = local.wDay;
  out.hour = local.wHour;
  out.minute = local.wMinute;
  out.second = local.wSecond;
  out.weekday = local.wDayOfWeek;
  out.nanos = t.nanos;
  const std::int64_t local_seconds = days_from_civil(local.wYear, local.wMonth, local.wDay) * 86400 +
                                     local.wHour * 3600 + local.wMinute * 60 + local.wSecond;
  out.offset_seconds = static_cast<long>(local_seconds - t.seconds);
  return out;
}

bool reads_as(const LocalTime& l, std::int64_t days, int hour, int minute, int second) {
  return days_from_civil(l.year, l.month, l.day) == days && l.hour == hour && l.minute == minute && l.second == second;
}

// Every instant at which the local clock reads this time, earliest first
// (two when the clock was put back over it, none when it skipped it). The
// zone's offsets a day before and after cover any change of that day.
std::optional<WallTime> earliest_instant(std::int64_t days, int hour, int minute, int second,
                                         std::optional<WallTime>* guess) {
  const std::int64_t local = days * 86400 + hour * 3600 + minute * 60 + second;
  std::optional<WallTime> best;
  for (const std::int64_t probe : {local - 86400, local, local + 86400}) {
    const long offset = to_local(WallTime{probe, 0}).offset_seconds;
    const WallTime candidate{local - offset, 0};
    if (guess != nullptr && !*guess) *guess = candidate;
    if (!reads_as(to_local(candidate), days, hour, minute, second)) continue;
    if (!best || candidate.seconds < best->seconds) best = candidate;
  }
  return best;
}

}  // namespace

WallTime now_wall() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  return win32::wall_of(now);
}

LocalTime to_local(WallTime t) { return zone_from_environment() ? local_from_runtime(t) : local_from_system(t); }

std::optional<WallTime> local_minute_instant(int year, int month, int day, int hour, int minute) {
  return earliest_instant(days_from_civil(year, month, day), hour, minute, 0, nullptr);
}

std::optional<WallTime> from_local(int year, int month, int day, int hour, int minute, int second) {
  // As mktime does, a time the clock skipped still names an instant: the
  // one the offset before the change gives.
  std::optional<WallTime> guess;
  const auto days = days_from_civil(year, month, day);
  if (auto exact = earliest_instant(days, hour, minute, second, &guess)) return exact;
  return guess;
}

std::int64_t monotonic_ms() { return static_cast<std::int64_t>(::GetTickCount64()); }

}  // namespace vellum::platform
