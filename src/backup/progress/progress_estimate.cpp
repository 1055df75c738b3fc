#include "backup/progress/progress_estimate.h"

#include <algorithm>
#include <cmath>

namespace vellum {

namespace {

// Looks closer together than this add nothing to a 5-second rate; keeping
// fewer makes a report per small file cheap.
constexpr std::int64_t kLookEveryMs = 100;
constexpr std::int64_t kLongestSegmentMs = 2000;

std::uint64_t ms_between(std::int64_t from, std::int64_t to) {
  return to > from ? static_cast<std::uint64_t>(to - from) : 0;
}

}  // namespace

void ProgressEstimator::begin(std::int64_t now_ms, const ProgressCounts& at) {
  begun_ = true;
  begun_at_ = now_ms;
  moved_at_ = now_ms;
  last_ = {now_ms, at.bytes_done, at.items_done};
  looks_.assign(1, last_);
  fit_ = {};
  fitted_ = last_;
  shown_eta_.reset();
}

void ProgressEstimator::fit_segment(const Look& now) {
  // A segment ends only where something moved: the time nothing did
  // belongs to the work that came after it.
  if (now.at - fitted_.at < kLookEveryMs) return;
  if (now.bytes == fitted_.bytes && now.items == fitted_.items) return;
  // A pause counts towards the work after it, but no more than
  // kLongestSegmentMs of it: one stall says little of the rest.
  const double dt = static_cast<double>(std::min(now.at - fitted_.at, kLongestSegmentMs));
  const double db = static_cast<double>(now.bytes - std::min(fitted_.bytes, now.bytes));
  const double di = static_cast<double>(now.items - std::min(fitted_.items, now.items));
  const double keep = std::exp2(-dt / static_cast<double>(kFitHalfLifeMs));
  // Each segment weighs by the work it did, so that the fit of a job of
  // bytes alone is its time over its bytes.
  const double work = db + kFileAsBytes * di;
  fit_.bb = fit_.bb * keep + db * db / work;
  fit_.bi = fit_.bi * keep + db * di / work;
  fit_.ii = fit_.ii * keep + di * di / work;
  fit_.bt = fit_.bt * keep + db * dt / work;
  fit_.it = fit_.it * keep + di * dt / work;
  fit_.t = fit_.t * keep + dt;
  fit_.work = fit_.work * keep + work;
  fitted_ = now;
}

std::optional<double> ProgressEstimator::model_ms(std::uint64_t bytes_left, std::uint64_t items_left) const {
  const double bl = static_cast<double>(bytes_left);
  const double il = static_cast<double>(items_left);
  if (bytes_left == 0 && items_left == 0) return 0.0;
  const double det = fit_.bb * fit_.ii - fit_.bi * fit_.bi;
  if (det > 1e-6 * fit_.bb * fit_.ii && fit_.bb > 0 && fit_.ii > 0) {
    double a = (fit_.bt * fit_.ii - fit_.it * fit_.bi) / det;
    double b = (fit_.it * fit_.bb - fit_.bt * fit_.bi) / det;
    // A negative cost is noise of the fit: the other count alone explains the time.
    if (a < 0) {
      a = 0;
      b = fit_.it / fit_.ii;
    } else if (b < 0) {
      b = 0;
      a = fit_.bt / fit_.bb;
    }
    if (a > 0 || b > 0) return a * bl + b * il;
  }
  // Bytes and files moved in step (or only one of them): one unit of work.
  if (!(fit_.work > 0)) return std::nullopt;
  return fit_.t / fit_.work * (bl + kFileAsBytes * il);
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
  const double share = static_cast<double>(t - before->at) / static_cast<double>(after->at - before->at);
  const auto between = [share](std::uint64_t a, std::uint64_t b) {
    return a + static_cast<std::uint64_t>(std::llround(static_cast<double>(b - std::min(a, b)) * share));
  };
  return {t, between(before->bytes, after->bytes), between(before->items, after->items)};
}

ProgressTiming ProgressEstimator::update(std::int64_t now_ms, const ProgressCounts& now) {
  ProgressTiming timing;
  timing.elapsed_ms = ms_between(started_ms_, now_ms);
  if (!begun_) return timing;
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
  if (span > 0) {
    bytes_rate =
        static_cast<double>(latest.bytes - std::min(from.bytes, latest.bytes)) * 1000.0 / static_cast<double>(span);
  }
  timing.bytes_per_second = static_cast<std::uint64_t>(std::llround(bytes_rate));
  if (looks_.back().at + kLookEveryMs <= now_ms) looks_.push_back(latest);
  fit_segment(latest);

  const std::uint64_t stalled = ms_between(moved_at_, now_ms);
  if (stalled >= static_cast<std::uint64_t>(kStallAfterMs)) timing.stalled_ms = stalled;

  const bool by_bytes = now.bytes_total > 0;
  const std::uint64_t done = by_bytes ? now.bytes_done : now.items_done;
  const std::uint64_t total = by_bytes ? now.bytes_total : now.items_total;
  const bool early = now_ms - begun_at_ < kEtaAfterMs || total == 0 ||
                     static_cast<double>(done) * 100.0 < static_cast<double>(total) * kEtaAfterPercent;
  if (early) {
    shown_eta_.reset();
    return timing;
  }
  if (stalled >= static_cast<std::uint64_t>(kRateWindowMs)) {
    // Nothing is told while nothing moves; the time left does not run out
    // meanwhile, so that the job goes on from where it stood.
    shown_at_ = now_ms;
    return timing;
  }
  const auto left = [](std::uint64_t d, std::uint64_t t) { return t - std::min(d, t); };
  const auto model = model_ms(left(now.bytes_done, now.bytes_total), left(now.items_done, now.items_total));
  if (!model) return timing;
  double shown = *model;
  if (shown_eta_) {
    const double dt = static_cast<double>(now_ms - shown_at_);
    const double countdown = std::max(0.0, *shown_eta_ - dt);
    const double tau = *model > countdown ? kRiseTauMs : kFallTauMs;
    shown = countdown + (*model - countdown) * (1.0 - std::exp(-dt / tau));
    // Rising by more than a quarter a second (or a second a second from
    // nothing) reads as a jump, whatever the model says.
    shown = std::min(shown, countdown * (1.0 + 0.25 * dt / 1000.0) + dt);
  }
  shown_eta_ = shown;
  shown_at_ = now_ms;
  timing.eta_ms = static_cast<std::uint64_t>(std::llround(shown));
  return timing;
}

}  // namespace vellum
