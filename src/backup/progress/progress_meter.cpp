/*
 * Sits between a job and its RunObserver: the job's thread calls planning(), applying(), item()
 * and finish(), and, when someone listens, a ticker thread calls tick() every kTickMs to report
 * between items. mutex_ guards the counting state and every observer call, while tick_mutex_
 * guards only stop_. Items up to kStreamedOver bytes count when reached; a larger one counts as
 * streamed_ grows.
 */
#include "backup/progress/progress_meter.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "backup/progress/counting.h"
#include "platform/clock.h"

namespace vellum {

// estimator_ is declared after clock_, so clock_ is already set when it is called here, and
// elapsed time counts from construction.
ProgressMeter::ProgressMeter(RunObserver& observer, Clock clock)
    : observer_(observer), wants_(observer.wants_progress()), clock_(std::move(clock)), estimator_(clock_()) {}

ProgressMeter::ProgressMeter(RunObserver& observer) : ProgressMeter(observer, platform::monotonic_ms) {
  if (!wants_) return;
  try {
    ticker_ = std::thread([this] { run_ticker(); });
  } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): without a ticker the reports come per item only
  }
}

ProgressMeter::~ProgressMeter() {
  {
    std::lock_guard<std::mutex> guard(tick_mutex_);
    // stop_ is set under tick_mutex_ so the ticker cannot check it and then sleep through the
    // notify; join then waits out a tick in progress.
    stop_ = true;
  }
  tick_changed_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ProgressMeter::run_ticker() noexcept {
  std::unique_lock<std::mutex> lock(tick_mutex_);
  while (!tick_changed_.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return stop_; })) {
    // tick_mutex_ is released while tick() runs, which takes mutex_ instead, so the destructor can
    // set stop_ without waiting for a report to finish.
    lock.unlock();
    try {
      tick();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a report that failed is lost; the job goes on
    }
    lock.lock();
  }
}

void ProgressMeter::planning(const std::string& task_id, const std::string& task_name) {
  if (!wants_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  phase_ = Phase::Planning;
  last_ = BackupProgress{task_id, task_name, "planning", {}, 0, 0, 0, 0, {}};
  const std::int64_t now = clock_();
  // The estimator has not begun yet, so this timing carries only the elapsed time.
  last_.timing = estimator_.update(now, {});
  planned_at_ = now;
  observer_.on_progress(last_);
}

void ProgressMeter::applying(const BackupProgress& shape) {
  if (!wants_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  phase_ = Phase::Applying;
  last_ = shape;
  // A verify reads instead of copying and says so; anything else applies.
  if (last_.phase != "verifying") last_.phase = "applying";
  last_.done = 0;
  last_.bytes_done = 0;
  bytes_reached_ = 0;
  streaming_size_ = 0;
  reported_at_ = clock_();
  reported_bytes_ = 0;
  estimator_.begin(reported_at_, {0, shape.bytes_total, 0, shape.total});
}

std::uint64_t ProgressMeter::bytes_now_locked() const {
  // For example, 1000 bytes reached, a 1 MiB file in progress and 1.5 MiB written since
  // streamed_base_ give 1000 + 1048576, then capped at bytes_total.
  std::uint64_t bytes = bytes_reached_;
  if (streaming_size_ > 0) {
    // streamed_ adds up across every large file, so only what came since this one was reached
    // counts.
    const std::uint64_t written = streamed_.load(std::memory_order_relaxed) - streamed_base_;
    // A file that grows while it is copied counts no more than it was planned with.
    bytes = saturating_add(bytes, std::min(written, streaming_size_));
  }
  return std::min(bytes, last_.bytes_total);
}

void ProgressMeter::report_locked(std::int64_t now) {
  last_.bytes_done = bytes_now_locked();
  last_.timing = estimator_.update(now, {last_.bytes_done, last_.bytes_total, last_.done, last_.total});
  reported_at_ = now;
  reported_bytes_ = last_.bytes_done;
  observer_.on_progress(last_);
}

void ProgressMeter::item(std::size_t index, const std::string& path, std::uint64_t bytes) {
  if (!wants_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  // The large file before this one is done: it counts in full now.
  bytes_reached_ = saturating_add(bytes_reached_, streaming_size_);
  streaming_size_ = 0;
  // With kStreamedOver at 262144, an item of 300000 bytes counts as it is written, and one of 1000
  // bytes counts at once.
  if (bytes > kStreamedOver) {
    streaming_size_ = bytes;
    streamed_base_ = streamed_.load(std::memory_order_relaxed);
  } else {
    bytes_reached_ = saturating_add(bytes_reached_, bytes);
  }
  last_.done = index + 1;
  last_.current_path = path;
  report_locked(clock_());
}

void ProgressMeter::finish() {
  if (!wants_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  // Only a large last item still has bytes outside bytes_reached_; otherwise the report from
  // item() already told everything.
  if (phase_ != Phase::Applying || streaming_size_ == 0) return;
  bytes_reached_ = saturating_add(bytes_reached_, streaming_size_);
  streaming_size_ = 0;
  report_locked(clock_());
}

void ProgressMeter::tick() {
  if (!wants_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  const std::int64_t now = clock_();
  if (phase_ == Phase::Planning) {
    const std::uint64_t folders = plan_.folders.load(std::memory_order_relaxed);
    const std::uint64_t files = plan_.files.load(std::memory_order_relaxed);
    if ((folders == planned_folders_ && files == planned_files_) || now - planned_at_ < kTickMs) return;
    planned_at_ = now;
    planned_folders_ = folders;
    planned_files_ = files;
    observer_.on_plan_progress(PlanProgress{last_.task_id, last_.task_name, folders, files});
    return;
  }
  if (phase_ != Phase::Applying) return;
  const std::uint64_t bytes = bytes_now_locked();
  const std::int64_t quiet = now - reported_at_;
  const bool moved = bytes != reported_bytes_;
  const bool file_due = moved && (quiet >= kFileReportEveryMs || bytes - reported_bytes_ >= kFileReportEveryBytes);
  // The estimator is fed every tick even when nothing is reported, so its looks and its stall
  // clock stay current.
  const bool stalled =
      estimator_.update(now, {bytes, last_.bytes_total, last_.done, last_.total}).stalled_ms.has_value();
  // A report is due when bytes moved and kFileReportEveryMs passed or kFileReportEveryBytes came,
  // after kQuietReportMs of silence, or every kFileReportEveryMs while stalled.
  if (file_due || quiet >= kQuietReportMs || (stalled && quiet >= kFileReportEveryMs)) report_locked(now);
}

}  // namespace vellum
