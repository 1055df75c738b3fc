/*
 * Converts C library tm calendar fields into a LocalTime for the clock implementations; tm counts
 * years from 1900 and months from 0, so both are shifted.
 */
#pragma once

#include <ctime>

#include "platform/clock.h"

namespace vellum::platform {

// The C library's calendar fields as a LocalTime.
inline LocalTime local_of_fields(const std::tm& fields, std::int32_t nanos, long offset_seconds) {
  LocalTime out;
  out.year = fields.tm_year + 1900;
  out.month = fields.tm_mon + 1;
  out.day = fields.tm_mday;
  out.hour = fields.tm_hour;
  out.minute = fields.tm_min;
  out.second = fields.tm_sec;
  out.weekday = fields.tm_wday;
  out.nanos = nanos;
  out.offset_seconds = offset_seconds;
  return out;
}

}  // namespace vellum::platform
