#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "store/records.h"

namespace vellum {

// Rates are measured over this much of the recent past: long enough that
// one slow file does not swing them, short enough that they follow a disk
// that slows down.
inline constexpr std::int64_t kRateWindowMs = 5000;
// No time left is told before the job has measured this long and done
// kEtaAfterPercent of its work: the first files say little of the rest.
inline constexpr std::int64_t kEtaAfterMs = 2000;
inline constexpr std::uint64_t kEtaAfterPercent = 1;
// Fewer items than this within the window make no rate: the two items
// reached as one big file starts say nothing of the thousands after it.
inline constexpr std::uint64_t kItemsForRate = 10;
// Nothing written and nothing finished for this long: the job says it is stuck.
inline constexpr std::int64_t kStallAfterMs = 30000;

// Where a job stands, as a progress report counts it.
struct ProgressCounts {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t items_done = 0;
  std::uint64_t items_total = 0;
};

// Turns a job's counts, looked at now and then, into the timing its
// reports carry. Pure arithmetic on the instants it is given (milliseconds
// of a monotonic clock), so a test can play any history through it; one
// thread at a time.
//
// - bytesPerSecond: the bytes of the last kRateWindowMs (less at the
//   start) over that time. The count at the window's start is read off a
//   line between the looks around it, so the rate glides rather than jumps
//   when an old look drops out of the window.
// - etaMs: the time left at the recent rate, reckoned from the bytes left
//   and from the items left, whichever takes longer: a tree of many small
//   files is bound by its files, one big file by its bytes. An estimate
//   without a rate (fewer than kItemsForRate items within the window, say
//   while one big file is copied) has no say. None before kEtaAfterMs of
//   measuring and kEtaAfterPercent of the bytes (of the items, for a job
//   without bytes), and none while nothing moves.
// - stalledMs: how long neither count has moved, once that is kStallAfterMs.
class ProgressEstimator {
 public:
  // The job began at `started_ms` (elapsedMs counts from there).
  explicit ProgressEstimator(std::int64_t started_ms) : started_ms_(started_ms) {}

  // The counting begins at `now_ms`, with counts `at` (planning is over).
  void begin(std::int64_t now_ms, const ProgressCounts& at);
  [[nodiscard]] bool begun() const { return begun_; }

  // Records the counts at `now_ms` (never earlier than the last look) and
  // answers the timing for a report made now.
  ProgressTiming update(std::int64_t now_ms, const ProgressCounts& now);

 private:
  struct Look {
    std::int64_t at = 0;
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
  };
  // The counts at instant `t` within the kept looks (the last one if later).
  [[nodiscard]] Look at_instant(std::int64_t t, const Look& latest) const;

  std::int64_t started_ms_;
  bool begun_ = false;
  std::int64_t begun_at_ = 0;
  // Looks at least kLookEveryMs apart, the oldest at or before the window's start.
  std::deque<Look> looks_;
  std::int64_t moved_at_ = 0;  // when a count last changed
  Look last_{};
};

}  // namespace vellum
