/*
 * Answers each report's timing from successive looks at a job's counts. begin() sets the first
 * look. Each update() clamps the time, drops looks older than the window but one, and reads the
 * count at the window's start off a line between two looks. From that it derives a byte rate, an
 * item rate, a stall time and a time left, keeping a look at most every kLookEveryMs.
 */
#include "backup/progress_estimate.h"

#include <algorithm>
#include <cmath>

namespace vellum {

namespace {

// Looks closer together than this add nothing to a 5-second rate; keeping
// fewer makes a report per small file cheap.
constexpr std::int64_t kLookEveryMs = 100;

std::uint64_t ms_between(std::int64_t from, std::int64_t to) {
  return to > from ? static_cast<std::uint64_t>(to - from) : 0;
}

// The time `left` units take at `per_second`, rounded up; nothing without a rate.
std::optional<double> time_left_ms(std::uint64_t left, double per_second) {
  // Nothing left means 0 ms even without a rate, and a rate of 0 gives none. For example,
  // 50,000,000 bytes left at 10,000,000 per second give 5000 ms.
  if (left == 0) return 0.0;
  if (!(per_second > 0)) return std::nullopt;
  return static_cast<double>(left) * 1000.0 / per_second;
}

}  // namespace

void ProgressEstimator::begin(std::int64_t now_ms, const ProgressCounts& at) {
  begun_ = true;
  begun_at_ = now_ms;
  // The stall clock starts at begin(), not at construction.
  moved_at_ = now_ms;
  last_ = {now_ms, at.bytes_done, at.items_done};
  looks_.assign(1, last_);
}

ProgressEstimator::Look ProgressEstimator::at_instant(std::int64_t t, const Look& latest) const {
  // The look before t and the first one at or after it; the counts move
  // on a straight line between them.
  const Look* before = nullptr;
  const Look* after = &latest;
  for (const Look& look : looks_) {
    if (look.at >= t) {
      after = &look;
      break;
    }
    before = &look;
  }
  if (before == nullptr || after->at <= before->at || after->at <= t) return *after;
  // Between looks at 1000 ms with 0 bytes and 2000 ms with 500 bytes, t = 1400 gives a share of
  // 0.4 and 200 bytes.
  const double share = static_cast<double>(t - before->at) / static_cast<double>(after->at - before->at);
  const auto between = [share](std::uint64_t a, std::uint64_t b) {
    // A count that fell between the looks stays at the earlier one rather than wrapping.
    return a + static_cast<std::uint64_t>(std::llround(static_cast<double>(b - std::min(a, b)) * share));
  };
  return {t, between(before->bytes, after->bytes), between(before->items, after->items)};
}

ProgressTiming ProgressEstimator::update(std::int64_t now_ms, const ProgressCounts& now) {
  ProgressTiming timing;
  timing.elapsed_ms = ms_between(started_ms_, now_ms);
  if (!begun_) return timing;
  // A time earlier than the last look is taken as the last look's.
  now_ms = std::max(now_ms, last_.at);
  const Look latest{now_ms, now.bytes_done, now.items_done};
  if (latest.bytes != last_.bytes || latest.items != last_.items) moved_at_ = now_ms;
  last_ = latest;

  const std::int64_t window_start = std::max(begun_at_, now_ms - kRateWindowMs);
  // The looks before the window's start are needed no more, but the last of them.
  while (looks_.size() > 1 && looks_[1].at <= window_start) looks_.pop_front();
  const Look from = at_instant(window_start, latest);
  const std::int64_t span = now_ms - window_start;
  double bytes_rate = 0;
  double items_rate = 0;
  if (span > 0) {
    bytes_rate =
        static_cast<double>(latest.bytes - std::min(from.bytes, latest.bytes)) * 1000.0 / static_cast<double>(span);
    const std::uint64_t items = latest.items - std::min(from.items, latest.items);
    // Fewer than kItemsForRate items in the window leave the item rate at 0, so the item estimate
    // has no say.
    if (items >= kItemsForRate) items_rate = static_cast<double>(items) * 1000.0 / static_cast<double>(span);
  }
  timing.bytes_per_second = static_cast<std::uint64_t>(std::llround(bytes_rate));
  if (looks_.back().at + kLookEveryMs <= now_ms) looks_.push_back(latest);

  const std::uint64_t stalled = ms_between(moved_at_, now_ms);
  if (stalled >= static_cast<std::uint64_t>(kStallAfterMs)) timing.stalled_ms = stalled;

  const bool by_bytes = now.bytes_total > 0;
  const std::uint64_t done = by_bytes ? now.bytes_done : now.items_done;
  const std::uint64_t total = by_bytes ? now.bytes_total : now.items_total;
  const bool early = now_ms - begun_at_ < kEtaAfterMs || total == 0 ||
                     static_cast<double>(done) * 100.0 < static_cast<double>(total) * kEtaAfterPercent;
  // Once nothing has moved for a whole window, no estimate is given, well before a stall is
  // reported.
  if (early || stalled >= static_cast<std::uint64_t>(kRateWindowMs)) return timing;
  const auto left = [](std::uint64_t d, std::uint64_t t) { return t - std::min(d, t); };
  const auto by_bytes_ms = time_left_ms(left(now.bytes_done, now.bytes_total), bytes_rate);
  const auto by_items_ms = time_left_ms(left(now.items_done, now.items_total), items_rate);
  std::optional<double> eta;
  for (const auto& e : {by_bytes_ms, by_items_ms}) {
    // The longer of the two estimates wins, and one without a rate is skipped.
    if (e && (!eta || *e > *eta)) eta = e;
  }
  if (eta) timing.eta_ms = static_cast<std::uint64_t>(std::ceil(*eta));
  return timing;
}

}  // namespace vellum
