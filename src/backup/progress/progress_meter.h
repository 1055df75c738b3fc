#pragma once

// progress/: telling how a job goes.
//   the job's items and bytes -> progress_meter reports them a few times a
//   second through the run_observer -> progress_estimate turns them into
//   a speed, a time left that holds still, and a stall.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "backup/progress/progress_estimate.h"
#include "backup/progress/run_observer.h"

namespace vellum {

// A file larger than this is copied on its own, after everything before it
// (see CopyAhead), and its bytes count as they are written rather than
// when it is reached.
inline constexpr std::uint64_t kStreamedOver = 262144;
// Between items, a large file's progress is told at least this often...
inline constexpr std::int64_t kFileReportEveryMs = 1000;
// ...and at least every this many bytes.
inline constexpr std::uint64_t kFileReportEveryBytes = 64ull << 20;
// A run where nothing new is told for this long is told again (its rate
// falls); a stalled one every kFileReportEveryMs.
inline constexpr std::int64_t kQuietReportMs = 5000;
// How often the ticker looks.
inline constexpr std::int64_t kTickMs = 250;

// What planning has seen of the source so far; the walk adds to it.
struct PlanCounters {
  std::atomic<std::uint64_t> folders{0};
  std::atomic<std::uint64_t> files{0};
};

// Stands between a job and its observer: counts the job's bytes, fills in
// each report's timing (see ProgressEstimator), and reports between items
// from a ticker of its own: how far a large file's copy has come, what
// planning has seen, and that the job has stalled. Reports reach the
// observer one at a time, from the job's thread or the ticker's.
//
// The job's thread calls planning(), applying(), item() and finish() in
// that order; the copying threads add to streamed_bytes(), the planner to
// plan_counters(). With nobody listening every call returns at once.
class ProgressMeter {
 public:
  using Clock = std::function<std::int64_t()>;

  // Ticks on a thread of its own, on the monotonic clock.
  explicit ProgressMeter(RunObserver& observer);
  // Ticks only when tick() is called, on `clock` (for tests).
  ProgressMeter(RunObserver& observer, Clock clock);
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  ~ProgressMeter();

  [[nodiscard]] bool wants_progress() const { return wants_; }

  // The job begins: its "planning" report.
  void planning(const std::string& task_id, const std::string& task_name);
  // Where the planner counts; nothing when nobody listens.
  [[nodiscard]] PlanCounters* plan_counters() { return wants_ ? &plan_ : nullptr; }
  // Planning is over: `shape` gives the task, the item and byte totals. Rates count from now.
  void applying(const BackupProgress& shape);
  // Item `index` (0-based) is reached: its path, and the bytes it copies
  // (0 for folders and deletions). Reports it.
  void item(std::size_t index, const std::string& path, std::uint64_t bytes);
  // Where the copy of a large file adds what it writes; nothing when nobody listens.
  [[nodiscard]] std::atomic<std::uint64_t>* streamed_bytes() { return wants_ ? &streamed_ : nullptr; }
  // Every item was reached: a large file last counts in full, and its
  // report says so.
  void finish();
  // Reports what is due between items. The ticker calls it every kTickMs.
  void tick();

 private:
  void report_locked(std::int64_t now);
  [[nodiscard]] std::uint64_t bytes_now_locked() const;
  void run_ticker() noexcept;

  RunObserver& observer_;
  const bool wants_;
  Clock clock_;

  std::mutex mutex_;  // guards what follows, and every call to the observer
  enum class Phase { Idle, Planning, Applying } phase_ = Phase::Idle;
  ProgressEstimator estimator_;
  BackupProgress last_;
  std::uint64_t bytes_reached_ = 0;   // of the items reached, a large file in progress left out
  std::uint64_t streaming_size_ = 0;  // the large file in progress, 0 for none
  std::uint64_t streamed_base_ = 0;   // streamed_ when it was reached
  std::int64_t reported_at_ = 0;
  std::uint64_t reported_bytes_ = 0;
  std::int64_t planned_at_ = 0;
  std::uint64_t planned_folders_ = 0;
  std::uint64_t planned_files_ = 0;

  PlanCounters plan_;
  std::atomic<std::uint64_t> streamed_{0};

  std::mutex tick_mutex_;
  std::condition_variable tick_changed_;
  bool stop_ = false;
  std::thread ticker_;
};

}  // namespace vellum
