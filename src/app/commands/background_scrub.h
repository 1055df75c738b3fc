#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backup/cancel_flag.h"
#include "backup/verify/verify.h"

namespace vellum {

class AppState;
class EventSink;

// The read-back a successful run leaves behind, for the task it belongs to.
struct QueuedScrub {
  std::string task_id;
  std::string task_name;
  // The run's log, which its read-back's findings are added to.
  std::optional<std::string> log_path;
  ScrubJob job;
};

// Reads back what runs leave to read, one job at a time, on a thread of its
// own at background priority, after the runs have given their results. It
// never holds the run slot: a run, restore or verify that claims it pauses
// the read-back first (at its next file); the job stays queued and goes on
// once the slot is free again. Its progress goes out as "verify-progress"
// with `scrub: true`, and the end of each job as "scrub-summary".
class BackgroundScrub {
 public:
  BackgroundScrub() = default;
  BackgroundScrub(const BackgroundScrub&) = delete;
  BackgroundScrub& operator=(const BackgroundScrub&) = delete;
  // Stops the read-back at its next file; what is not read waits for the next run.
  ~BackgroundScrub();

  // Adds a job, in place of one still waiting for the same task (the newer
  // run's share starts with the files checked longest ago all the same).
  void queue(QueuedScrub job, std::shared_ptr<EventSink> events);
  // Starts the waiting jobs unless they go already or the run slot is held.
  void resume(AppState& state);
  // Stops the job going at its next file and waits until it has; the job
  // stays queued with what is left of its time.
  void pause();
  // Stops and drops every job; whether one was going or waiting.
  bool cancel();
  // Waits until no job goes any more (paused ones stay queued).
  void wait_idle();
  [[nodiscard]] bool busy() const;
  // Whether the job going was told to stop (it stops at its next file).
  [[nodiscard]] bool stop_requested() const;

  // The clock budgets are measured on, and a budget for every job in
  // place of its run's duration (tests stand the clock still).
  void set_clock(std::function<std::int64_t()> clock, std::optional<std::int64_t> budget_ms = std::nullopt);

 private:
  void work(AppState* state);
  void work_jobs(AppState* state);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<QueuedScrub> jobs_;
  std::shared_ptr<EventSink> events_;
  bool busy_ = false;
  bool drop_ = false;
  CancelFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  std::function<std::int64_t()> clock_;
  std::optional<std::int64_t> budget_ms_;
};

}  // namespace vellum
