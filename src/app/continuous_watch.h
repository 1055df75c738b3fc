#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command_table.h"
#include "app/commands/run_commands.h"
#include "backup/continuous/change_collector.h"
#include "platform/tree_watch.h"
#include "store/json.h"

namespace vellum {

// Watching is set up again at the latest after this, for a task whose
// folders outnumber the system's watches: a full run instead.
inline constexpr std::int64_t kUnwatchedRunMs = std::int64_t{15} * 60 * 1000;
// A full run goes at least this often: the net under anything a watch missed.
inline constexpr std::int64_t kDailyFullRunMs = std::int64_t{24} * 60 * 60 * 1000;

// What the card of a watched task shows.
struct WatchedTaskStatus {
  std::string task_id;
  bool watching = false;  // its changes are followed
  std::size_t pending = 0;
  // When its last run started by watching ended (RFC 3339, local).
  std::optional<std::string> last_backup_at;
  // The system's number of watches, when its folders outnumber it.
  std::optional<std::uint64_t> watch_limit;
  // Why it is not watched otherwise.
  std::optional<std::string> error;
  bool operator==(const WatchedTaskStatus&) const = default;
};
Json to_json(const WatchedTaskStatus& status);

// Watches the source of every enabled task with `continuous` set (and of
// those asked for with watch_also) and backs up what changed once it settles:
// targeted runs of the changed paths, full runs when watching starts,
// after lost events, when the disk comes back and at least daily. Runs
// wait for any job that holds the run slot. One thread drives it with
// step(); status() may be asked from any thread.
class ContinuousWatch {
 public:
  using Clock = std::function<std::int64_t()>;
  explicit ContinuousWatch(CommandContext ctx, Clock now_ms = {});
  ~ContinuousWatch();
  ContinuousWatch(const ContinuousWatch&) = delete;
  ContinuousWatch& operator=(const ContinuousWatch&) = delete;

  // Takes in the changes that come within wait_ms and runs what is due.
  void step(int wait_ms);
  [[nodiscard]] std::vector<WatchedTaskStatus> status() const;

 private:
  struct Watched;
  void sync(std::int64_t now);
  static void start_watching(Watched& w, std::int64_t now);
  void run_due(Watched& w, std::int64_t now);
  void publish();

  CommandContext ctx_;
  Clock now_ms_;
  std::map<std::string, std::unique_ptr<Watched>> tasks_;
  std::optional<std::int64_t> synced_at_;
  std::vector<WatchedTaskStatus> published_;
};

// Has the process's watcher look after these tasks too, whether or not
// `continuous` is set on them (the command line's `watch NAME`), until the
// process ends.
void watch_also(const AppState& state, const std::vector<std::string>& task_ids);

// The status of the watched tasks of the process's watcher, if it runs.
std::vector<WatchedTaskStatus> watched_task_status(const AppState& state);

// Starts the detached thread that keeps a ContinuousWatch going while the
// program runs (the window or tray, --stdio). Every change of what the
// cards show is sent as "continuous-status" with the list.
void spawn_continuous_watch(const CommandContext& ctx);

// continuous_status: the list "continuous-status" sends.
Result<Json> cmd_continuous_status(const CommandContext& ctx, const Json& args);
// watch_tasks {taskIds}: watch_also for these tasks; answers the status list.
Result<Json> cmd_watch_tasks(const CommandContext& ctx, const Json& args);

}  // namespace vellum
