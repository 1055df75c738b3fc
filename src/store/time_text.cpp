/*
 * Formats a platform::LocalTime as RFC 3339 text, as the run log's header form, or by a small
 * strftime-like pattern, and parses RFC 3339 text back to whole Unix seconds. The formatters share
 * helpers for zero-padded fields, the trimmed fraction and the signed offset. The parser moves one
 * position cursor through read_digits and expect. It checks field ranges only after the whole text
 * has matched, then counts days with days_from_civil.
 */
#include "store/time_text.h"

#include <cstdio>

namespace vellum {

namespace {

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Picks the shortest of 3, 6 or 9 digits that loses nothing: 123000000 gives ".123", 123456000
// gives ".123456", and 123456700 gives ".123456700". Zero or negative nanos give no fraction at
// all.
std::string fraction(std::int32_t nanos) {
  if (nanos <= 0) return {};
  char buf[16];
  if (nanos % 1000000 == 0) {
    std::snprintf(buf, sizeof buf, ".%03d", nanos / 1000000);
  } else if (nanos % 1000 == 0) {
    std::snprintf(buf, sizeof buf, ".%06d", nanos / 1000);
  } else {
    std::snprintf(buf, sizeof buf, ".%09d", nanos);
  }
  return buf;
}

// Minutes come from the absolute value so that a negative offset keeps a single leading sign:
// -19800 seconds is 330 minutes, written "-05:30". Leftover seconds below a whole minute are
// dropped.
std::string offset_text(long offset_seconds) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  long abs = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  const long minutes = abs / 60;
  return std::string(1, sign) + two(static_cast<int>(minutes / 60)) + ":" + two(static_cast<int>(minutes % 60));
}

std::string date_text(const platform::LocalTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

std::string clock_text(const platform::LocalTime& t) { return two(t.hour) + ":" + two(t.minute) + ":" + two(t.second); }

// Days since 1970-01-01 for a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March so that the leap day falls at the end of the year; January and
  // February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Floors the division for negative years, so each era is a full 400-year cycle of 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// On failure pos and out are left untouched, so the caller's cursor never moves past a partly read
// field.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += count;
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::string rfc3339_local(const platform::LocalTime& t) {
  return date_text(t) + "T" + clock_text(t) + fraction(t.nanos) + offset_text(t.offset_seconds);
}

std::string now_rfc3339_local() { return rfc3339_local(platform::to_local(platform::now_wall())); }

std::string log_header_time(const platform::LocalTime& t) {
  return date_text(t) + " " + clock_text(t) + fraction(t.nanos) + " " + offset_text(t.offset_seconds);
}

std::string format_local(const platform::LocalTime& t, std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A lone '%' at the end of the pattern is copied as it stands.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    const char f = pattern[++i];
    char buf[16];
    switch (f) {
      case 'Y':
        std::snprintf(buf, sizeof buf, "%04d", t.year);
        out += buf;
        break;
      case 'm':
        out += two(t.month);
        break;
      case 'd':
        out += two(t.day);
        break;
      case 'H':
        out += two(t.hour);
        break;
      case 'M':
        out += two(t.minute);
        break;
      case 'S':
        out += two(t.second);
        break;
      case '%':
        out.push_back('%');
        break;
      // Unknown conversions are copied through with their '%', so "%x" stays "%x".
      default:
        out.push_back('%');
        out.push_back(f);
    }
  }
  return out;
}

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view s) {
  std::size_t pos = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!read_digits(s, pos, 4, year) || !expect(s, pos, '-') || !read_digits(s, pos, 2, month) || !expect(s, pos, '-') ||
      !read_digits(s, pos, 2, day)) {
    return std::nullopt;
  }
  // A lower-case "t" or a space is accepted in place of "T" as the separator.
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_digits(s, pos, 2, hour) || !expect(s, pos, ':') || !read_digits(s, pos, 2, minute) ||
      !expect(s, pos, ':') || !read_digits(s, pos, 2, second)) {
    return std::nullopt;
  }
  // Fraction digits are only checked and skipped, because the result is whole seconds; a fraction
  // therefore never rounds up.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  long offset = 0;
  // An offset or "Z" is required; text without one gives no value.
  if (pos >= s.size()) return std::nullopt;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const bool negative = s[pos] == '-';
    ++pos;
    int oh = 0;
    int om = 0;
    if (!read_digits(s, pos, 2, oh) || !expect(s, pos, ':') || !read_digits(s, pos, 2, om)) return std::nullopt;
    // Offsets are limited to 23:59 in either direction.
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 3600L + om * 60L) * (negative ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Any text left after the offset rejects the whole input.
  if (pos != s.size()) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is range-checked before it indexes kDays.
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  // February gets 29 days in a year divisible by 4 but not by 100, or divisible by 400.
  const int max_day = kDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
  // A leap second (:60) is accepted and read as the following second.
  if (day > max_day || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset is subtracted to reach UTC: "12:00:00+08:00" counts 28800 seconds less than
  // "12:00:00Z" on the same day. A second of 60 simply adds one more second.
  return days * 86400 + hour * 3600L + minute * 60L + second - offset;
}

}  // namespace vellum
