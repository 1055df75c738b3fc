#include "platform/clock.h"

#include <ctime>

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
  LocalTime out;
  out.year = fields.tm_year + 1900;
  out.month = fields.tm_mon + 1;
  out.day = fields.tm_mday;
  out.hour = fields.tm_hour;
  out.minute = fields.tm_min;
  out.second = fields.tm_sec;
  out.weekday = fields.tm_wday;
  out.nanos = t.nanos;
  out.offset_seconds = fields.tm_gmtoff;
  return out;
}

std::int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace vellum::platform
