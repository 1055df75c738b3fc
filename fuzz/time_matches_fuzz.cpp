// time_matches on any text: no crash, at most one hour and minute match,
// and the canonical text of the matched pair matches it too; a daily
// schedule with that text last fell due at exactly that minute, and one
// whose text matches nothing never falls due.
#include <array>
#include <cstdio>

#include "app/scheduler.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellum;
  const std::string_view text = fuzz::as_text(data, size);
  int matches = 0;
  for (int hour = 0; hour < 24; ++hour) {
    for (int minute = 0; minute < 60; ++minute) {
      if (!time_matches(text, hour, minute)) continue;
      ++matches;
      std::array<char, 8> canonical{};
      std::snprintf(canonical.data(), canonical.size(), "%02d:%02d", hour, minute);
      fuzz::require(time_matches(canonical.data(), hour, minute), "the canonical form of a match matches");
      // Whatever follows the minute is ignored.
      fuzz::require(time_matches(std::string(text.substr(0, text.find(':', text.find(':') + 1))), hour, minute),
                    "a third piece does not change the answer");
    }
  }
  fuzz::require(matches <= 1, "a text names at most one time of day");
  const Schedule daily{ScheduleKind::Daily, std::string(text), {}, {}, {}};
  const platform::WallTime now{1'797'220'800, 0};
  const auto last = last_occurrence(daily, now);
  fuzz::require(last.has_value() == (matches == 1), "a daily time falls due exactly when it names a minute");
  if (last) {
    const auto local = platform::to_local(platform::WallTime{last->at, 0});
    fuzz::require(last->at <= now.seconds && time_matches(text, local.hour, local.minute),
                  "the last occurrence is past and at the named minute");
  }
  return 0;
}
