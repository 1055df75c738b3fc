/*
 * Tests local time text: the RFC 3339 and log-header forms of a LocalTime, the current time with
 * its offset, and parsing RFC 3339 text into Unix seconds.
 */
#include "store/time_text.h"

#include <gtest/gtest.h>

namespace vellum {
namespace {

TEST(TimeTexts, LocalRfc3339WithFractionOnlyWhenNonZero) {
  platform::LocalTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 13;
  t.hour = 23;
  t.minute = 15;
  t.second = 0;
  t.offset_seconds = 8 * 3600;
  struct Case {
    std::int32_t nanos;
    long offset;
    const char* text;
    const char* header;
  };
  // Fractions drop trailing zero groups down to 3, 6 or 9 digits: 123000000 ns gives .123,
  // 123456000 gives .123456, and 123456700 keeps all nine; an offset of -19800 s prints as -05:30.
  const Case cases[] = {
      {0, 8 * 3600, "2026-12-13T23:15:00+08:00", "2026-12-13 23:15:00 +08:00"},
      {123000000, 8 * 3600, "2026-12-13T23:15:00.123+08:00", "2026-12-13 23:15:00.123 +08:00"},
      {123456000, 0, "2026-12-13T23:15:00.123456+00:00", "2026-12-13 23:15:00.123456 +00:00"},
      {123456700, -(5 * 3600 + 30 * 60), "2026-12-13T23:15:00.123456700-05:30", "2026-12-13 23:15:00.123456700 -05:30"},
  };
  for (const auto& c : cases) {
    t.nanos = c.nanos;
    t.offset_seconds = c.offset;
    EXPECT_EQ(rfc3339_local(t), c.text);
    EXPECT_EQ(log_header_time(t), c.header);
  }
  EXPECT_EQ(format_local(t, "%Y%m%d_%H%M%S"), "20261213_231500");
}

TEST(TimeTexts, NowUsesTheLocalOffset) {
  // Tests run with TZ=Asia/Shanghai.
  const auto text = now_rfc3339_local();
  EXPECT_TRUE(text.ends_with("+08:00")) << text;
  const auto parsed = parse_rfc3339_seconds(text);
  ASSERT_TRUE(parsed);
  // Parsing the text back must land within five seconds of the wall clock.
  EXPECT_NEAR(static_cast<double>(*parsed), static_cast<double>(platform::now_wall().seconds), 5.0);
}

TEST(TimeTexts, ReadsRfc3339Forms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // Lowercase t and z and a space separator are accepted, and fractions are cut, not rounded
  // (1.999 gives 1); 08:00 at +08:00 is 0. Rejected are 29 February outside a leap year, missing
  // seconds or offset, a date alone, hour 24, an empty fraction and an offset without its colon.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01t08:00:00+08:00", 0},
      {"1970-01-01 00:00:01.999z", 1},
      {"2026-12-13T23:15:00-01:30", 1797209100},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-12-13T23:15Z", std::nullopt},
      {"2026-12-13T23:15:00", std::nullopt},
      {"2026-12-13", std::nullopt},
      {"2026-12-13T24:00:00Z", std::nullopt},
      {"2026-12-13T23:15:00.Z", std::nullopt},
      {"2026-12-13T23:15:00+0800", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_seconds(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace vellum
