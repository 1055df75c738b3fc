#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace vellum {

// RFC 3339 local time with offset: 2026-12-13T23:15:00.123+08:00. The
// fraction appears only when non-zero, with 3, 6 or 9 digits; never "Z".
std::string rfc3339_local(const platform::LocalTime& t);
std::string now_rfc3339_local();

// "2026-12-13 23:15:00.123456700 +08:00", the run log's header form.
std::string log_header_time(const platform::LocalTime& t);

// strftime-like formatting of the fields used by file names and keys:
// %Y %m %d %H %M %S are supported.
std::string format_local(const platform::LocalTime& t, std::string_view pattern);

// Reads an RFC 3339 date-time (date, "T"/"t"/" ", time with seconds and an
// optional fraction, "Z"/"z" or a numeric offset) into whole Unix seconds.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

}  // namespace vellum
