#include "app/commands/background_scrub.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "app/app_state.h"
#include "app/commands/run_commands.h"
#include "app/commands/verify_commands.h"
#include "app/ipc/events.h"
#include "backup/layout/target_disk.h"
#include "platform/clock.h"
#include "platform/priority.h"
#include "store/codec.h"
#include "store/run_log.h"

namespace vellum {

namespace {

std::optional<BackupTask> task_named(AppState& state, const std::string& id) {
  auto cfg = state.config.lock();
  if (!cfg) return std::nullopt;
  for (const auto& task : (*cfg)->tasks) {
    if (task.id == id) return task;
  }
  return std::nullopt;
}

Json scrub_summary_json(const QueuedScrub& queued, const ScrubOutcome& outcome) {
  Json j = Json::object();
  j["taskId"] = queued.task_id;
  j["taskName"] = queued.task_name;
  j["problems"] = outcome.problems;
  j["filesChecked"] = outcome.files_checked;
  j["stopped"] = outcome.stopped;
  j["logPath"] = queued.log_path ? Json(*queued.log_path) : Json(nullptr);
  return j;
}

}  // namespace

BackgroundScrub::~BackgroundScrub() { pause(); }

void BackgroundScrub::queue(QueuedScrub job, std::shared_ptr<EventSink> events) {
  // A waiting job holds no handle on the disk, which would keep the user
  // from unmounting it: the disk is checked again when the job's turn comes.
  job.job.target_root = nullptr;
  const std::scoped_lock lock(mutex_);
  if (budget_ms_) job.job.budget_ms = *budget_ms_;
  std::erase_if(jobs_, [&](const QueuedScrub& waiting) { return waiting.task_id == job.task_id; });
  jobs_.push_back(std::move(job));
  events_ = std::move(events);
}

void BackgroundScrub::resume(AppState& state) {
  const std::scoped_lock lock(mutex_);
  if (busy_ || jobs_.empty() || !events_) return;
  {
    auto running = state.running.lock();
    if (!running || **running) return;
  }
  busy_ = true;
  drop_ = false;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    // Detached, as every background thread of the program: the worker's
    // last touch of this object is clearing busy_ under the lock, which
    // is what wait_idle (and so the destructor) waits for.
    std::thread([this, s = &state] { work(s); }).detach();
  } catch (...) {
    busy_ = false;  // no thread to be had: the jobs wait for the next run
    idle_.notify_all();
  }
}

void BackgroundScrub::pause() {
  {
    const std::scoped_lock lock(mutex_);
    stop_->store(true);
  }
  wait_idle();
}

bool BackgroundScrub::cancel() {
  bool any = false;
  {
    const std::scoped_lock lock(mutex_);
    any = busy_ || !jobs_.empty();
    drop_ = true;
    jobs_.clear();
    stop_->store(true);
  }
  wait_idle();
  return any;
}

void BackgroundScrub::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return !busy_; });
}

bool BackgroundScrub::busy() const {
  const std::scoped_lock lock(mutex_);
  return busy_;
}

bool BackgroundScrub::stop_requested() const {
  const std::scoped_lock lock(mutex_);
  return busy_ && cancel_requested(stop_);
}

void BackgroundScrub::set_clock(std::function<std::int64_t()> clock, std::optional<std::int64_t> budget_ms) {
  const std::scoped_lock lock(mutex_);
  clock_ = std::move(clock);
  budget_ms_ = budget_ms;
}

void BackgroundScrub::work(AppState* state) {
  // A thread of its own: lowered once, for all of its jobs.
  (void)platform::set_thread_priority(platform::WorkPriority::Background);
  try {
    work_jobs(state);
  } catch (...) {
    // What was not read waits for the next run's pass.
    const std::scoped_lock lock(mutex_);
    busy_ = false;
    idle_.notify_all();
  }
}

void BackgroundScrub::work_jobs(AppState* state) {
  for (;;) {
    QueuedScrub queued;
    CancelFlag stop;
    std::shared_ptr<EventSink> events;
    {
      const std::scoped_lock lock(mutex_);
      if (jobs_.empty() || cancel_requested(stop_)) {
        busy_ = false;
        idle_.notify_all();
        return;
      }
      queued = std::move(jobs_.front());
      jobs_.pop_front();
      stop = stop_;
      events = events_;
      if (clock_) queued.job.clock = clock_;
    }
    const auto task = task_named(*state, queued.task_id);
    // A task removed since its run, or a disk gone or swapped: nothing to read there.
    if (!task || !require_target_disk(*task)) continue;
    const auto now = [&] { return queued.job.clock ? queued.job.clock() : platform::monotonic_ms(); };
    const std::int64_t started = now();
    std::int64_t last_sent = started - kCoalescePeriod.count();
    auto outcome = scrub_backup(queued.job, stop, [&](const BackupProgress& p) {
      const std::int64_t at = now();
      if (at - last_sent < kCoalescePeriod.count()) return;
      last_sent = at;
      BackupProgress shown = p;
      shown.task_id = queued.task_id;
      shown.task_name = queued.task_name;
      Json event = to_json(shown);
      event["scrub"] = true;
      events->emit("verify-progress", event);
    });
    if (!outcome) outcome = ScrubOutcome{{outcome.error()}, 0, false};
    if (outcome->stopped) {
      const std::scoped_lock lock(mutex_);
      if (!drop_) {
        // Paused for a run: the rest of its time waits with it, unless a
        // newer run of the task has left a job of its own.
        queued.job.budget_ms -= std::max<std::int64_t>(now() - started, 0);
        if (std::none_of(jobs_.begin(), jobs_.end(),
                         [&](const QueuedScrub& waiting) { return waiting.task_id == queued.task_id; })) {
          jobs_.push_front(std::move(queued));
        }
        busy_ = false;
        idle_.notify_all();
        return;
      }
    }
    const Json summary = scrub_summary_json(queued, *outcome);
    if (!outcome->problems.empty() && queued.log_path) {
      (void)append_run_log(state->logs_dir, *queued.log_path, dump_pretty(summary));
    }
    record_full_check(*state, *task);
    events->emit("scrub-summary", summary);
    events->emit("config-changed", Json(nullptr));
  }
}

}  // namespace vellum
