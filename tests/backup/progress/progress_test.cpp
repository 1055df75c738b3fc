#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/progress/progress_estimate.h"
#include "backup/progress/progress_meter.h"

namespace vellum {
namespace {

constexpr std::uint64_t kMB = 1000000;
constexpr std::uint64_t kMiB = 1048576;

// A job's history: its totals and where it stands at each instant (ms
// since counting began), looked at every `step_ms`.
struct History {
  const char* name;
  std::uint64_t bytes_total;
  std::uint64_t items_total;
  std::function<ProgressCounts(std::int64_t)> at;
  std::int64_t step_ms = 100;
};

// The time left is an estimate: each case gives the range it must fall in
// (around the real time left, or between it and what the past suggested).
struct EtaRange {
  std::uint64_t low;
  std::uint64_t high;
};

struct Expect {
  std::int64_t at_ms;
  std::uint64_t bytes_per_second;
  std::optional<EtaRange> eta_ms;
  std::optional<std::uint64_t> stalled_ms = std::nullopt;
};

// Plays a history through the estimator and answers the timing at `until`.
ProgressTiming play(const History& h, std::int64_t until) {
  constexpr std::int64_t kStart = 1000000;    // any monotonic instant
  ProgressEstimator estimator(kStart - 700);  // planning took 0.7 s
  estimator.begin(kStart, {0, h.bytes_total, 0, h.items_total});
  ProgressTiming timing;
  for (std::int64_t t = h.step_ms; t <= until; t += h.step_ms) {
    ProgressCounts c = h.at(t);
    c.bytes_total = h.bytes_total;
    c.items_total = h.items_total;
    timing = estimator.update(kStart + t, c);
  }
  EXPECT_EQ(timing.elapsed_ms, static_cast<std::uint64_t>(until + 700)) << h.name;
  return timing;
}

// Bytes done at a piecewise-constant rate: {until_ms, bytes per second}...
std::uint64_t piecewise(std::int64_t t, std::vector<std::pair<std::int64_t, std::uint64_t>> legs) {
  std::uint64_t bytes = 0;
  std::int64_t from = 0;
  for (const auto& [until, rate] : legs) {
    const std::int64_t end = std::min(t, until);
    if (end > from) bytes += rate * static_cast<std::uint64_t>(end - from) / 1000;
    from = until;
  }
  return bytes;
}

TEST(ProgressEstimator, RatesAndTimeLeftFollowTheJob) {
  const std::vector<std::pair<History, std::vector<Expect>>> cases = {
      {{"steady: 10 MB/s over 100 MB in 1000 equal files", 100 * kMB, 1000,
        [](std::int64_t t) {
          const std::uint64_t b = 10 * kMB * static_cast<std::uint64_t>(t) / 1000;
          return ProgressCounts{b, 0, b / (100 * 1000), 0};
        }},
       {{1500, 10 * kMB, std::nullopt},  // too early to tell the time left
        {2000, 10 * kMB, EtaRange{7900, 8100}},
        {5000, 10 * kMB, EtaRange{4950, 5050}},
        {9000, 10 * kMB, EtaRange{990, 1010}}}},
      {{"speeding up: 1 MB/s for 5 s, then 3 MB/s", 100 * kMB, 2,
        [](std::int64_t t) { return ProgressCounts{piecewise(t, {{5000, kMB}, {1000000, 3 * kMB}}), 0, 2, 0}; }},
       {{5000, kMB, EtaRange{94000, 96000}},
        {7500, 2 * kMB, EtaRange{29167, 92500}},  // on its way down to 87.5 MB at 3 MB/s
        {10000, 3 * kMB, EtaRange{28333, 60000}},
        {25000, 3 * kMB, EtaRange{11600, 12300}}}},  // 35 MB left at 3 MB/s: 11.7 s
      {{"a burst, then a stall", 100 * kMB, 2,
        [](std::int64_t t) { return ProgressCounts{piecewise(t, {{2000, 10 * kMB}}), 0, 2, 0}; }},
       {{2000, 10 * kMB, EtaRange{7900, 8100}},
        {4000, 5 * kMB, EtaRange{0, 8100}},  // nothing new is known: it does not rise
        {8000, 0, std::nullopt},             // nothing for longer than the window: no time to tell
        {31900, 0, std::nullopt},            // not stalled yet
        {32000, 0, std::nullopt, 30000},
        {45000, 0, std::nullopt, 43000}}},
      {{"many small files: bytes nearly done, half the files left", 21480000, 20000,
        [](std::int64_t t) {
          // 1000 files a second; the first 10,000 hold 2 KiB each, the rest 100 B.
          const auto files = static_cast<std::uint64_t>(t);
          const std::uint64_t big = std::min<std::uint64_t>(files, 10000);
          return ProgressCounts{big * 2048 + (files - big) * 100, 0, files, 0};
        }},
       {{10000, 2048000, EtaRange{9000, 11000}},  // by bytes 0.5 s would be left; the files take 10 s
        {15000, 100000, EtaRange{4750, 5250}}}},
      {{"one big file: the items are done from the start", 1024 * kMiB, 2,
        [](std::int64_t t) { return ProgressCounts{100 * kMiB * static_cast<std::uint64_t>(t) / 1000, 0, 2, 0}; }, 250},
       {{3000, 100 * kMiB, EtaRange{7100, 7400}}, {10000, 100 * kMiB, EtaRange{200, 280}}}},
      {{"one big file before 2000 small ones: the two items reached first say nothing of the rest", 2048 * kMiB, 2002,
        [](std::int64_t t) { return ProgressCounts{300 * kMiB * static_cast<std::uint64_t>(t) / 1000, 0, 2, 0}; }},
       {{3000, 300 * kMiB, EtaRange{3700, 4100}}}},
      {{"under 1 % done after 3 s: no time left yet", 10000 * kMB, 2,
        [](std::int64_t t) { return ProgressCounts{30 * kMB * static_cast<std::uint64_t>(t) / 1000, 0, 1, 0}; }},
       {{3000, 30 * kMB, std::nullopt}, {4000, 30 * kMB, EtaRange{325000, 335000}}}},
  };
  for (const auto& [history, expects] : cases) {
    for (const auto& e : expects) {
      SCOPED_TRACE(std::string(history.name) + " at " + std::to_string(e.at_ms) + " ms");
      const ProgressTiming t = play(history, e.at_ms);
      EXPECT_EQ(t.bytes_per_second, e.bytes_per_second);
      ASSERT_EQ(t.eta_ms.has_value(), e.eta_ms.has_value());
      if (e.eta_ms) {
        EXPECT_GE(*t.eta_ms, e.eta_ms->low);
        EXPECT_LE(*t.eta_ms, e.eta_ms->high);
      }
      EXPECT_EQ(t.stalled_ms, e.stalled_ms);
    }
  }
}

// Jobs where the old way of telling the time left (the slower of a bytes
// estimate and a files estimate, over the last five seconds) swung and
// overshot: a job of big and small files in turn, and one whose disk
// halves its speed. Looked at as the window shows it, once a second: the
// estimate stays within a quarter of the real time left (from a tenth of
// the job on, or once it has followed the change of speed), and never
// grows by half from one second to the next.
TEST(ProgressEstimator, TheTimeLeftHoldsStillOnMixedAndChangingJobs) {
  struct Job {
    const char* name;
    // Counts at t ms, and when the job really ends.
    std::function<ProgressCounts(std::int64_t)> at;
    std::uint64_t bytes_total;
    std::uint64_t items_total;
    std::int64_t ends_ms;
    // No estimate foresees a change of speed: it is judged once it has had time to follow.
    std::int64_t judged_from_ms;
  };
  // Big and small in turn: 4 s of one 200 MB file, then 4 s of 2000 small
  // files of 10 KB (20 MB), eight times over.
  const auto mixed = [](std::int64_t t) {
    const std::int64_t round = t / 8000;
    const std::int64_t in = t % 8000;
    std::uint64_t bytes = static_cast<std::uint64_t>(round) * 220 * kMB;
    std::uint64_t items = static_cast<std::uint64_t>(round) * 2001;
    if (in < 4000) {
      bytes += 50 * kMB * static_cast<std::uint64_t>(in) / 1000;
    } else {
      const auto small = static_cast<std::uint64_t>(in - 4000) / 2;
      bytes += 200 * kMB + small * 10000;
      items += 1 + small;
    }
    return ProgressCounts{bytes, 0, items, 0};
  };
  const auto slowing = [](std::int64_t t) {
    return ProgressCounts{piecewise(t, {{20000, 40 * kMB}, {1000000, 20 * kMB}}), 0, 1, 0};
  };
  const std::vector<Job> jobs = {
      {"big and small files in turn", mixed, 8 * 220 * kMB, 8 * 2001, 64000, 6400},
      {"the disk halves its speed at a third", slowing, 1600 * kMB, 1, 60000, 35000},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.name);
    constexpr std::int64_t kStart = 1000000;
    ProgressEstimator estimator(kStart);
    estimator.begin(kStart, {0, job.bytes_total, 0, job.items_total});
    std::optional<std::uint64_t> last_shown;
    for (std::int64_t t = 50; t < job.ends_ms; t += 50) {
      ProgressCounts c = job.at(t);
      c.bytes_total = job.bytes_total;
      c.items_total = job.items_total;
      const ProgressTiming timing = estimator.update(kStart + t, c);
      if (t % 1000 != 0 || !timing.eta_ms) continue;
      const auto real = static_cast<double>(job.ends_ms - t);
      if (t >= job.judged_from_ms && real >= 5000) {
        EXPECT_NEAR(static_cast<double>(*timing.eta_ms), real, real * 0.25) << "at " << t << " ms";
      }
      if (last_shown && *last_shown > 0) {
        EXPECT_LE(*timing.eta_ms, *last_shown * 3 / 2) << "at " << t << " ms";
      }
      last_shown = timing.eta_ms;
    }
  }
}

TEST(ProgressEstimator, BeforeCountingBeginsOnlyTheTimeIsTold) {
  ProgressEstimator estimator(100);
  const ProgressTiming t = estimator.update(2600, {5, 10, 1, 2});
  EXPECT_EQ(t.elapsed_ms, 2500U);
  EXPECT_EQ(t.bytes_per_second, 0U);
  EXPECT_FALSE(t.eta_ms);
  EXPECT_FALSE(t.stalled_ms);
}

// What a meter reports, with the clock in the test's hand.
class Recorder final : public RunObserver {
 public:
  void on_progress(const BackupProgress& p) override { reports.push_back(p); }
  void on_plan_progress(const PlanProgress& p) override { plans.push_back(p); }
  std::vector<BackupProgress> reports;
  std::vector<PlanProgress> plans;
};

struct MeterFixture {
  Recorder seen;
  std::int64_t now = 50000;
  ProgressMeter meter{seen, [this] { return now; }};

  // Lets `ms` go by in ticks, with `bytes_per_tick` written each.
  void run_for(std::int64_t ms, std::uint64_t bytes_per_tick = 0) {
    for (std::int64_t t = 0; t < ms; t += kTickMs) {
      now += kTickMs;
      meter.streamed_bytes()->fetch_add(bytes_per_tick);
      meter.tick();
    }
  }
};

TEST(ProgressMeter, ARunHeldAtOneFileReportsAStallAndGoesOn) {
  MeterFixture f;
  f.meter.planning("t1", "Docs");
  f.meter.applying(BackupProgress{"t1", "Docs", "applying", {}, 0, 3, 0, 10 * kMiB + 1000, {}});
  f.meter.item(0, "Docs", 0);
  f.meter.item(1, "Docs/big.iso", 10 * kMiB);
  f.run_for(1000, kMiB / 4);  // 1 MiB of the file, then nothing for 31 s
  const std::size_t moving = f.seen.reports.size();
  f.run_for(31000);
  const auto& reports = f.seen.reports;
  ASSERT_GT(reports.size(), moving);
  std::size_t stalls = 0;
  for (const auto& r : reports) {
    if (!r.timing.stalled_ms) continue;
    ++stalls;
    EXPECT_GE(*r.timing.stalled_ms, 30000U);
    EXPECT_EQ(r.current_path, "Docs/big.iso");
    EXPECT_EQ(r.bytes_done, kMiB);
    EXPECT_FALSE(r.timing.eta_ms);
    EXPECT_EQ(r.timing.bytes_per_second, 0U);
  }
  ASSERT_GE(stalls, 1U) << "a stall of 31 s is reported";
  EXPECT_LE(stalls, 2U) << "once a second at most";
  EXPECT_EQ(*reports.back().timing.stalled_ms, 31000U);
  // Bytes again: the stall is over, and the next file is reached as usual.
  f.run_for(1000, kMiB);
  EXPECT_FALSE(f.seen.reports.back().timing.stalled_ms);
  f.meter.item(2, "Docs/small.txt", 1000);
  f.meter.finish();
  EXPECT_EQ(f.seen.reports.back().bytes_done, 10 * kMiB + 1000);
  EXPECT_EQ(f.seen.reports.back().done, 3U);
}

TEST(ProgressMeter, ALargeFileReportsItsBytesAsTheyAreWrittenAndNeverPastItsSize) {
  MeterFixture f;
  f.meter.planning("t1", "Docs");
  f.meter.applying(BackupProgress{"t1", "Docs", "applying", {}, 0, 1, 0, 1024 * kMiB, {}});
  f.meter.item(0, "huge.img", 1024 * kMiB);
  EXPECT_EQ(f.seen.reports.back().bytes_done, 0U) << "a large file counts as it is written, not when reached";
  // Slowly: a report a second.
  std::size_t before = f.seen.reports.size();
  f.run_for(3000, kMiB);
  EXPECT_EQ(f.seen.reports.size() - before, 3U);
  EXPECT_EQ(f.seen.reports.back().bytes_done, 12 * kMiB);
  // Fast: a report at least every 64 MiB.
  before = f.seen.reports.size();
  f.run_for(1000, 40 * kMiB);
  EXPECT_EQ(f.seen.reports.size() - before, 2U);
  // The file grew while it was copied: its share stops at its planned size.
  f.run_for(2000, 1024 * kMiB);
  for (const auto& r : f.seen.reports) EXPECT_LE(r.bytes_done, r.bytes_total);
  EXPECT_EQ(f.seen.reports.back().bytes_done, 1024 * kMiB);
  const std::size_t reported = f.seen.reports.size();
  f.meter.finish();
  EXPECT_EQ(f.seen.reports.size(), reported + 1);
  EXPECT_EQ(f.seen.reports.back().bytes_done, f.seen.reports.back().bytes_total);
}

TEST(ProgressMeter, PlanningReportsWhatItHasSeen) {
  MeterFixture f;
  f.meter.planning("t1", "Docs");
  ASSERT_EQ(f.seen.reports.size(), 1U);
  EXPECT_EQ(f.seen.reports[0].phase, "planning");
  f.meter.plan_counters()->folders += 12;
  f.meter.plan_counters()->files += 3400;
  f.run_for(kTickMs);
  f.run_for(kTickMs);  // nothing new: nothing told
  f.meter.plan_counters()->files += 100;
  f.run_for(kTickMs);
  ASSERT_EQ(f.seen.plans.size(), 2U);
  EXPECT_EQ(f.seen.plans[0].task_id, "t1");
  EXPECT_EQ(f.seen.plans[0].folders, 12U);
  EXPECT_EQ(f.seen.plans[0].files, 3400U);
  EXPECT_EQ(f.seen.plans[1].files, 3500U);
  EXPECT_EQ(f.seen.reports.size(), 1U);
}

TEST(ProgressMeter, NobodyListeningCostsNothing) {
  NullRunObserver none;
  ProgressMeter meter(none);
  EXPECT_EQ(meter.plan_counters(), nullptr);
  EXPECT_EQ(meter.streamed_bytes(), nullptr);
  meter.planning("t1", "Docs");
  meter.item(0, "a", 5);
}

}  // namespace
}  // namespace vellum
