/*
 * Backs up tasks as their source folders change. A ContinuousWatch, driven by repeated step calls
 * on a detached thread, rebuilds its set of tasks from the configuration every two seconds. It
 * feeds each task's tree-watch events into a ChangeCollector and calls run_watched_task once the
 * collector says a run is due. That run gets the changed paths, or a full walk when the source was
 * unwatched, the disk came back or a full run is overdue. Statuses go into a process-wide table
 * keyed by AppState, which continuous_status reads, and out as a "continuous-status" event
 * whenever they change. watch_tasks adds task ids to that table so they are watched even when not
 * marked continuous.
 */
#include "app/continuous_watch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "app/messages.h"
#include "backup/layout/target_disk.h"
#include "backup/walk/exclude.h"
#include "platform/clock.h"
#include "store/codec.h"
#include "store/time_text.h"

namespace vellum {

namespace {

// How often the configuration and the disks are looked at again.
constexpr std::int64_t kSyncMs = 2'000;

// The statuses of the running watcher, for continuous_status.
struct Published {
  // Guards both maps, each keyed by the AppState of the watcher or caller that filled it.
  std::mutex mutex;
  std::map<const AppState*, std::vector<WatchedTaskStatus>> by_state;
  // Ids that watch_tasks asked for. This file only ever adds to them.
  std::map<const AppState*, std::vector<std::string>> also;
};
Published& published() {
  static Published p;
  return p;
}

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json to_json(const WatchedTaskStatus& s) {
  Json j = Json::object();
  j["taskId"] = s.task_id;
  j["watching"] = s.watching;
  j["pending"] = s.pending;
  j["lastBackupAt"] = opt_json(s.last_backup_at);
  j["watchLimit"] = s.watch_limit ? Json(*s.watch_limit) : Json(nullptr);
  j["error"] = opt_json(s.error);
  return j;
}

struct ContinuousWatch::Watched {
  // The collector waits for the delay to pass quietly, in milliseconds: a delay of 10 seconds
  // gives quiet_ms 10000. It is built from excludes, which is declared before it and so is already
  // filled.
  Watched(const BackupTask& t, const std::vector<std::string>& global_excludes, std::uint32_t delay_seconds)
      : task(t),
        excludes(effective_excludes(t, global_excludes)),
        delay(delay_seconds),
        collector({.quiet_ms = static_cast<std::int64_t>(delay_seconds) * 1000}, excludes) {}
  BackupTask task;
  std::vector<std::string> excludes;
  std::uint32_t delay;
  std::unique_ptr<platform::TreeWatch> watch;
  ChangeCollector collector;
  // Monotonic time of the last full run that started, empty until one does.
  std::optional<std::int64_t> last_full_ms;
  bool disk_present = false;
  HourlyLog log;
  WatchedTaskStatus status;
};

// Without a given clock, monotonic milliseconds are used.
ContinuousWatch::ContinuousWatch(CommandContext ctx, Clock now_ms)
    : ctx_(std::move(ctx)), now_ms_(now_ms ? std::move(now_ms) : Clock(platform::monotonic_ms)) {}

ContinuousWatch::~ContinuousWatch() {
  std::lock_guard<std::mutex> guard(published().mutex);
  // Only the statuses go; the asked-for ids stay for a later watcher of the same state.
  published().by_state.erase(ctx_.state.get());
}

void ContinuousWatch::sync(std::int64_t now) {
  std::vector<BackupTask> wanted;
  std::vector<std::string> global_excludes;
  std::uint32_t delay = 10;
  std::vector<std::string> also;
  {
    // The asked-for ids are copied first, so the published mutex and the configuration lock are
    // not held together here.
    std::lock_guard<std::mutex> guard(published().mutex);
    const auto it = published().also.find(ctx_.state.get());
    if (it != published().also.end()) also = it->second;
  }
  {
    auto cfg = ctx_.state->config.lock();
    if (!cfg) return;
    global_excludes = (*cfg)->settings.global_excludes;
    // Clamped, so a configured delay outside the allowed range still gives a usable quiet time.
    delay =
        std::clamp((*cfg)->settings.continuous_delay_seconds, kMinContinuousDelaySeconds, kMaxContinuousDelaySeconds);
    for (const auto& task : (*cfg)->tasks) {
      const bool asked = std::find(also.begin(), also.end(), task.id) != also.end();
      if ((task.enabled && task.continuous) || asked) wanted.push_back(task);
    }
  }
  std::map<std::string, std::unique_ptr<Watched>> next;
  for (const auto& task : wanted) {
    auto found = tasks_.find(task.id);
    if (found != tasks_.end()) {
      Watched& old = *found->second;
      // An existing entry, with its watch and pending changes, is kept only when source, target,
      // mode, excludes and delay are all equal. Any difference among these builds a fresh Watched
      // that starts over.
      const bool same = old.task.source == task.source && old.task.target_dir == task.target_dir &&
                        old.task.mode == task.mode && old.excludes == effective_excludes(task, global_excludes) &&
                        old.delay == delay;
      if (same) {
        // Other fields, such as the name, are taken over without a restart.
        old.task = task;
        next.emplace(task.id, std::move(found->second));
        continue;
      }
    }
    auto w = std::make_unique<Watched>(task, global_excludes, delay);
    w->status.task_id = task.id;
    // A desktop source gets no tree watch, only an error in its status.
    if (task.source.is_desktop()) {
      w->status.error = app_messages::kContinuousNeedsFolder;
    } else {
      start_watching(*w, now);
    }
    next.emplace(task.id, std::move(w));
  }
  // Tasks no longer wanted are dropped here, together with their watches.
  tasks_ = std::move(next);
  for (auto& [id, w] : tasks_) {
    // A source that was not there (a disk not yet mounted) is tried again;
    // one with more folders than the system's watches is not.
    if (!w->watch && !w->status.watch_limit && !w->task.source.is_desktop()) start_watching(*w, now);
    const bool present = static_cast<bool>(require_target_disk(w->task));
    // The disk came back: what changed while it was away is walked for.
    if (present && !w->disk_present) w->collector.need_full(now, true);
    w->disk_present = present;
  }
}

void ContinuousWatch::start_watching(Watched& w, std::int64_t now) {
  auto watch = platform::TreeWatch::open(w.task.source.path);
  if (watch) {
    w.watch = std::make_unique<platform::TreeWatch>(std::move(*watch));
    w.status.watching = true;
    w.status.error.reset();
    // What changed while nobody watched is found by a walk.
    w.collector.need_full(now, true);
    return;
  }
  // ENOSPC means the system's watch limit was reached. watch_limit records that limit, or 0 when
  // it cannot be read, and being set stops the retries in sync.
  if (watch.error().code == ENOSPC) {
    w.status.watch_limit = platform::TreeWatch::watch_limit().value_or(0);
  } else {
    w.status.error = app_messages::continuous_not_watched(watch.error().text());
  }
  // Not watched: full runs stand in, the first of them now.
  if (!w.last_full_ms) w.collector.need_full(now, true);
}

void ContinuousWatch::run_due(Watched& w, std::int64_t now) {
  const bool unwatched = w.watch == nullptr;
  // A full run falls due kDailyFullRunMs after the last one, or kUnwatchedRunMs after it for an
  // unwatched task. These timers do not apply before the first full run.
  if (w.last_full_ms &&
      (now - *w.last_full_ms >= kDailyFullRunMs || (unwatched && now - *w.last_full_ms >= kUnwatchedRunMs))) {
    w.collector.need_full(now, true);
  }
  // While the target disk is away nothing runs, and changes keep collecting.
  if (!w.disk_present || !w.collector.due(now)) return;
  auto batch = w.collector.take();
  std::optional<std::vector<std::string>> changed;
  // A full batch passes no path list, which asks for a whole walk.
  if (!batch.full) changed = batch.paths;
  auto ran = run_watched_task(ctx_, w.task.id, changed, w.log);
  if (!ran) {
    // Another job holds the run slot: the changes wait for it.
    if (batch.full) {
      w.collector.need_full(now);
    } else {
      for (auto& path : batch.paths) w.collector.add({platform::TreeEvent::Kind::Changed, std::move(path)}, now);
    }
    return;
  }
  if (batch.full) w.last_full_ms = now;
  w.status.last_backup_at = now_rfc3339_local();
}

void ContinuousWatch::step(int wait_ms) {
  std::int64_t now = now_ms_();
  // The first step always syncs; later steps sync at most every kSyncMs.
  if (!synced_at_ || now - *synced_at_ >= kSyncMs) {
    sync(now);
    synced_at_ = now;
  }
  bool waited = false;
  for (auto& [id, w] : tasks_) {
    if (!w->watch) continue;
    // Only the first watched task's read blocks for wait_ms. The others are polled with 0, so one
    // step waits at most once.
    auto events = w->watch->read(waited ? 0 : wait_ms);
    waited = true;
    now = now_ms_();
    for (const auto& e : events) {
      // A WatchFailed event with a positive limit drops the watch. The event still goes to the
      // collector afterwards.
      if (e.kind == platform::TreeEvent::Kind::WatchFailed && e.limit > 0) {
        // Too many folders for the system's watches: full runs instead.
        w->watch.reset();
        w->status.watching = false;
        w->status.watch_limit = e.limit;
      }
      w->collector.add(e, now);
    }
    if (!w->watch) break;  // the map is walked again next step
  }
  // With no watch to block on, the step sleeps instead, so the loop in spawn_continuous_watch does
  // not spin.
  if (!waited && wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  now = now_ms_();
  for (auto& [id, w] : tasks_) {
    run_due(*w, now);
    // Refreshed after run_due, so it shows what is left once a run has taken its batch.
    w->status.pending = w->collector.pending();
  }
  publish();
}

std::vector<WatchedTaskStatus> ContinuousWatch::status() const {
  std::lock_guard<std::mutex> guard(published().mutex);
  const auto it = published().by_state.find(ctx_.state.get());
  return it == published().by_state.end() ? std::vector<WatchedTaskStatus>{} : it->second;
}

void ContinuousWatch::publish() {
  std::vector<WatchedTaskStatus> now;
  now.reserve(tasks_.size());
  for (const auto& [id, w] : tasks_) now.push_back(w->status);
  // Unchanged statuses are neither stored nor sent, so an idle watcher emits no event each step.
  if (now == published_) return;
  published_ = now;
  {
    std::lock_guard<std::mutex> guard(published().mutex);
    published().by_state[ctx_.state.get()] = now;
  }
  Json list = Json::array();
  for (const auto& s : now) list.push_back(to_json(s));
  ctx_.events->emit("continuous-status", list);
}

void watch_also(const AppState& state, const std::vector<std::string>& task_ids) {
  std::lock_guard<std::mutex> guard(published().mutex);
  auto& ids = published().also[&state];
  // Duplicate ids are skipped. The watcher for this state picks the new ids up at its next sync.
  for (const auto& id : task_ids) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
}

std::vector<WatchedTaskStatus> watched_task_status(const AppState& state) {
  std::lock_guard<std::mutex> guard(published().mutex);
  const auto it = published().by_state.find(&state);
  return it == published().by_state.end() ? std::vector<WatchedTaskStatus>{} : it->second;
}

void spawn_continuous_watch(const CommandContext& ctx) {
  std::thread([ctx] {
    ContinuousWatch watch(ctx);
    for (;;) watch.step(500);
  }).detach();
}

Result<Json> cmd_watch_tasks(const CommandContext& ctx, const Json& args) {
  auto ids = command_arg(args, "watch_tasks", "taskIds", string_list_from_json);
  if (!ids) return fail(ids.error());
  {
    auto cfg = ctx.state->config.lock();
    if (!cfg) return fail(cfg.error());
    for (const auto& id : *ids) {
      // Every id must name a stored task: a single unknown id refuses the whole request before any
      // id is added.
      if (std::none_of((*cfg)->tasks.begin(), (*cfg)->tasks.end(), [&](const BackupTask& t) { return t.id == id; })) {
        return fail(app_messages::kNoSuchTask);
      }
    }
  }
  watch_also(*ctx.state, *ids);
  // Answers with the published statuses, which leave out the new ids until the watcher has synced
  // and published.
  return cmd_continuous_status(ctx, Json::object());
}

Result<Json> cmd_continuous_status(const CommandContext& ctx, const Json& /*args*/) {
  Json list = Json::array();
  for (const auto& s : watched_task_status(*ctx.state)) list.push_back(to_json(s));
  return list;
}

}  // namespace vellum
