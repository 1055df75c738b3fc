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
// Nothing written and nothing finished for this long: the job says it is stuck.
inline constexpr std::int64_t kStallAfterMs = 30000;
// How fast the model of the job forgets: what happened this long ago
// counts half as much as what happens now.
inline constexpr std::int64_t kFitHalfLifeMs = 4000;
// A file's own cost in bytes, where the counts cannot tell it.
inline constexpr double kFileAsBytes = 65536.0;
// How quickly the shown time left follows the model down and up.
inline constexpr double kFallTauMs = 2000.0;
inline constexpr double kRiseTauMs = 3000.0;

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
// - etaMs: the time left, from one model of the whole job: a byte takes
//   `a` ms and a file `b` ms more, with a and b fitted (least squares) to
//   the counts seen so far, the recent past weighing most (half-life
//   kFitHalfLifeMs). Bytes and files are weighed together, so a mix of big
//   and small files does not swing between two estimates, and time when
//   nothing moved counts towards the work that followed it. Where the
//   two cannot be told apart (all files alike) a file counts as
//   kFileAsBytes bytes. The estimate shown then moves smoothly: it falls
//   freely (kFallTauMs) but rises slowly (kRiseTauMs) and never by more
//   than a quarter a second, so a slow file does not make it jump.
//   None before kEtaAfterMs of measuring and kEtaAfterPercent of the bytes
//   (of the items, for a job without bytes), and none while nothing moves.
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

  // Weighted sums of the job's segments (db bytes and di items in dt ms,
  // each equation dt = a db + b di weighed by the segment's work).
  struct Fit {
    double bb = 0, bi = 0, ii = 0, bt = 0, it = 0, t = 0, work = 0;
  };
  void fit_segment(const Look& now);
  [[nodiscard]] std::optional<double> model_ms(std::uint64_t bytes_left, std::uint64_t items_left) const;
  Fit fit_{};
  Look fitted_{};  // where the last segment ended
  // The time left last shown, and when.
  std::optional<double> shown_eta_;
  std::int64_t shown_at_ = 0;
};

}  // namespace vellum
