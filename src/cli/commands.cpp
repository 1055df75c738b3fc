/*
 * Implements the command-line subcommands as clients of the data folder's owner. Each one opens a
 * CommandClient, usually fetches the tasks through get_config and resolves the typed names to ids,
 * then sends commands and prints the answers as text or as JSON. Failures go through print_error,
 * which follows one process-wide JSON switch. run_command and watch_command also take events on
 * the client's event thread and install Ctrl+C handlers, with RunInterrupt cancelling only a run
 * this process asked for. Every command ends with finish() on its client before returning.
 */
#include "cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "app/ipc/command_client.h"
#include "backup/versions/version_room.h"
#include "backup/walk/scanner.h"
#include "cli/log_lines.h"
#include "cli/messages.h"
#include "cli/run_view.h"
#include "platform/path_text.h"
#include "platform/terminal.h"
#include "text/text_case.h"

namespace vellum::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPreviewItems = 20;

// Process-wide switch, set by report_errors_as_json and read by print_error on every failure.
bool json_errors = false;

void print_json(const Json& value) { std::printf("%s\n", dump_pretty(value).c_str()); }

void print_error(const std::string& text) {
  // A script that asked for JSON reads its standard output as JSON, failures included.
  if (json_errors) {
    print_json(Json{{"error", text}});
  } else {
    std::fprintf(stderr, "vellum-backup: %s\n", text.c_str());
  }
}

// The string at `key`, or empty when the key is missing or holds something else, so printing odd
// answers never throws here.
std::string text(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A command whose client opened: the answer, or the error already printed.
Result<Json> call(CommandClient& client, std::string_view command, const Json& args = Json::object()) {
  // Prints a failed answer itself, so callers only map it to an exit code.
  auto answer = client.call(command, args);
  if (!answer) print_error(answer.error());
  return answer;
}

// Null after printing the error when no client opens; callers turn that into kExitFailed.
std::unique_ptr<CommandClient> open_client(const fs::path& data_dir, CommandClient::EventHandler on_event = {}) {
  auto client = CommandClient::open(data_dir, std::move(on_event));
  if (!client) {
    print_error(client.error());
    return nullptr;
  }
  return std::move(*client);
}

// Runs `body` with an open client and lets an owner serve its other
// clients before the process ends.
template <class Body>
int with_client(const fs::path& data_dir, Body body) {
  auto client = open_client(data_dir);
  if (!client) return kExitFailed;
  const int code = body(*client);
  // Runs whatever code the body returned, failures included.
  client->finish();
  return code;
}

Result<Json> tasks_of(CommandClient& client) {
  auto config = call(client, "get_config");
  // A failed get_config keeps its error, already printed by call.
  if (!config) return config;
  return (*config)["tasks"];
}

// The room a plan counts on old versions to make: what the copy and the
// 64 MiB margin need beyond the free space; 0 when it fits as it is.
std::uint64_t room_shortfall(const Json& plan) {
  const std::uint64_t bytes = plan.value("bytesToCopy", 0ULL);
  if (bytes == 0 || plan.value("reclaimableBytes", 0ULL) == 0) return 0;
  // With 100 MiB to copy and 40 MiB free, needed is 164 MiB and the shortfall 124 MiB; with 200
  // MiB free it is 0. Nothing to copy, or no reclaimable bytes, also gives 0.
  const std::uint64_t needed = bytes + (64ULL << 20);
  const std::uint64_t free_bytes = plan.value("targetFreeBytes", 0ULL);
  return needed > free_bytes ? needed - free_bytes : 0;
}

std::string schedule_text(const Json& schedule) {
  if (!schedule.is_object()) return "no schedule";
  const std::string kind = text(schedule, "kind");
  if (kind == "daily") return "daily " + text(schedule, "time");
  if (kind == "weekly") {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string days;
    for (const auto& d : schedule.value("weekdays", Json::array())) {
      // Weekdays index Sun as 0 through Sat as 6; anything not an unsigned number up to 6 is
      // dropped, so [1,3] gives "weekly Mon,Wed " and then the time.
      if (!d.is_number_unsigned() || d.get<unsigned>() > 6) continue;
      days += (days.empty() ? "" : ",") + std::string(kDays[d.get<unsigned>()]);
    }
    return "weekly " + days + " " + text(schedule, "time");
  }
  if (kind == "interval_hours") return "every " + std::to_string(schedule.value("everyHours", 0U)) + " hours";
  // Any other kind is shown by its raw name; a missing kind gives empty text.
  return kind;
}

// Where the task's backup lands: its target folder and the source's name.
std::string backup_text(const Json& task) {
  const Json& source = task["source"];
  const SourceSpec spec =
      text(source, "type") == "desktop" ? SourceSpec::desktop() : SourceSpec::from_path(text(source, "path"));
  std::string target = text(task, "targetDir");
  const std::size_t root = platform::root_length(target);
  // Trailing separators are trimmed but never into the root part, nor below one character, so
  // "/data/" becomes "/data" while "/" stays as it is.
  while (target.size() > std::max<std::size_t>(root, 1) && platform::is_path_separator(target.back()))
    target.pop_back();
  // A target that is still a bare root already ends in a separator, so none is added: "/" gives
  // "/" plus the name, "/data" gives "/data/" plus it.
  const bool at_root = !target.empty() && platform::is_path_separator(target.back());
  return target + (at_root ? "" : std::string(1, platform::kPathSeparator)) +
         backup_root_name(spec, SourceKind::Folder);
}

std::string source_text(const Json& task) {
  const Json& source = task["source"];
  return text(source, "type") == "desktop" ? "desktop" : text(source, "path");
}

std::string last_run_text(const Json& task) {
  // Only a string lastRunAt counts as a run.
  if (!task["lastRunAt"].is_string()) return "never run";
  std::string out = "last run " + local_time_text(text(task, "lastRunAt"));
  // A cancelled run is stored as failed; it is told as what it was.
  if (task.value("lastRunCancelled", false)) {
    out += " cancelled";
  } else if (task["lastResult"].is_string()) {
    out += " " + text(task, "lastResult");
  }
  return out;
}

// Ctrl+C during a run: the run is cancelled once it is known to be ours
// (the owner may be running the window's run, which this must not stop).
class RunInterrupt {
 public:
  void set_client(CommandClient* client) { client_ = client; }
  void expect(std::vector<std::string> ids) {
    std::lock_guard<std::mutex> guard(mutex_);
    ids_ = std::move(ids);
  }

  // An interrupt before the run is known to be ours only sets the flag, and the first progress
  // event of an expected task then sends the cancel; after that, an interrupt sends it at once.
  void on_interrupt() {
    interrupted_ = true;
    if (accepted_) send_cancel();
  }
  void on_progress(const Json& progress) {
    // Once accepted, later events skip the lock and the id search.
    if (accepted_) return;
    {
      // Progress of a run started elsewhere may arrive while the ids are set.
      std::lock_guard<std::mutex> guard(mutex_);
      if (std::ranges::find(ids_, text(progress, "taskId")) == ids_.end()) return;
    }
    accepted_ = true;
    if (interrupted_) send_cancel();
  }
  [[nodiscard]] bool interrupted() const { return interrupted_; }

 private:
  void send_cancel() {
    // exchange lets the cancel go out at most once even when both paths race; with the client
    // cleared after the run, nothing is sent.
    if (cancel_sent_.exchange(true) || client_ == nullptr) return;
    // Never on the event thread: a remote client answers on that thread.
    std::thread([client = client_.load()] { (void)client->call("cancel_backup", Json::object()); }).detach();
  }

  // Atomic because the interrupt handler and the event thread read it while the main thread sets
  // and clears it.
  std::atomic<CommandClient*> client_ = nullptr;
  std::mutex mutex_;
  // Guarded by mutex_: written by expect on the main thread, read by on_progress on the event
  // thread.
  std::vector<std::string> ids_;
  std::atomic<bool> interrupted_ = false;
  std::atomic<bool> accepted_ = false;
  std::atomic<bool> cancel_sent_ = false;
};

}  // namespace

namespace {

// Every task's name, for an error that has to say which names there are.
std::string task_names(const Json& tasks) {
  if (tasks.empty()) return cli_messages::kNoTasksNamed;
  std::string out = cli_messages::kTaskNamesLead;
  // Names joined by ", " after the lead text, in the tasks' own order.
  for (std::size_t i = 0; i < tasks.size(); ++i) out += (i == 0 ? "" : ", ") + text(tasks[i], "name");
  return out;
}

// The ids of the tasks whose name equals `name` by `same`.
template <class Same>
std::vector<std::string> ids_named(const Json& tasks, const std::string& name, Same same) {
  std::vector<std::string> ids;
  for (const auto& task : tasks) {
    if (same(text(task, "name"), name)) ids.push_back(text(task, "id"));
  }
  return ids;
}

}  // namespace

Result<std::vector<std::string>> resolve_tasks(const Json& tasks, const std::vector<std::string>& wanted) {
  std::vector<std::string> ids;
  for (const auto& name : wanted) {
    // An exact id wins before any name lookup.
    if (std::ranges::any_of(tasks, [&](const Json& t) { return text(t, "id") == name; })) {
      ids.push_back(name);
      continue;
    }
    auto by_name = ids_named(tasks, name, [](const std::string& a, const std::string& b) { return a == b; });
    // "docs" for "Docs": typed by hand, a name is meant whatever its case,
    // as long as only one task answers to it that way.
    if (by_name.empty()) {
      const std::string folded = to_lower_full(name);
      // Both sides folded with to_lower_full: with tasks "Docs" and "DOCS", typing "docs" finds
      // two and is ambiguous, while typing "Docs" matches one exactly and never gets here.
      by_name =
          ids_named(tasks, folded, [](const std::string& a, const std::string& b) { return to_lower_full(a) == b; });
    }
    if (by_name.size() == 1) {
      ids.push_back(by_name.front());
    } else if (by_name.empty()) {
      // The first unmatched name ends the whole lookup; names after it are not checked.
      return fail(cli_messages::unknown_task(name, task_names(tasks)));
    } else {
      return fail(cli_messages::ambiguous_task(name));
    }
  }
  return ids;
}

void report_errors_as_json(bool on) { json_errors = on; }

void print_command_error(const std::string& text) { print_error(text); }

// Adds `targetPresent` to each task: whether its backup disk is there. An
// owner too old to answer leaves the tasks as they are.
void add_target_presence(CommandClient& client, Json& tasks) {
  // Called directly rather than through call, so a failed answer prints nothing and leaves the
  // tasks unchanged.
  auto statuses = client.call("target_status", Json::object());
  if (!statuses || !statuses->is_array()) return;
  for (auto& task : tasks) {
    for (const auto& status : *statuses) {
      if (text(status, "taskId") != text(task, "id")) continue;
      // A status without targetPresent counts as present.
      task["targetPresent"] = status.value("targetPresent", true);
      if (status.contains("foundAt") && status["foundAt"].is_string()) task["foundAt"] = status["foundAt"];
    }
  }
}

int list_command(const fs::path& data_dir, const Options& options) {
  return with_client(data_dir, [&](CommandClient& client) {
    auto tasks = tasks_of(client);
    if (!tasks) return kExitFailed;
    add_target_presence(client, *tasks);
    if (options.json) {
      print_json(*tasks);
      return kExitOk;
    }
    if (tasks->empty()) std::puts(cli_messages::kNoTasks);
    for (const auto& task : *tasks) {
      std::printf("%s  %s  %s → %s  %s  %s%s\n  id %s\n", text(task, "name").c_str(), text(task, "mode").c_str(),
                  source_text(task).c_str(), backup_text(task).c_str(), last_run_text(task).c_str(),
                  schedule_text(task["schedule"]).c_str(), task.value("enabled", true) ? "" : "  (disabled)",
                  text(task, "id").c_str());
      // Only a task bound to a disk by targetId and reported absent gets the warning; foundAt,
      // when given, says where that disk is mounted now.
      if (task.contains("targetId") && task["targetId"].is_string() && !task.value("targetPresent", true)) {
        const std::string found = text(task, "foundAt");
        std::printf("  backup disk not connected%s\n", found.empty() ? "" : (", now mounted at " + found).c_str());
      }
    }
    return kExitOk;
  });
}

int run_command(const fs::path& data_dir, const Options& options) {
  // Exactly one of --all and task names: both or neither is a usage error.
  if (options.all == !options.tasks.empty()) {
    print_error(cli_messages::kNameTasksOrAll);
    return kExitUsage;
  }
  // Before any thread starts, so that every thread leaves Ctrl+C to this.
  static RunInterrupt interrupt;
  // The handler captures nothing, so `interrupt` is static to be reachable from it and to outlive
  // the client's threads.
  platform::watch_interrupts([] { interrupt.on_interrupt(); });

  // JSON output or a non-terminal stdout turns off redrawing, and the width is then 0.
  const bool terminal = !options.json && platform::is_terminal(STDOUT_FILENO);
  RunView view(stdout, terminal, terminal ? platform::terminal_columns(STDOUT_FILENO) : 0);
  auto client = open_client(data_dir, [&](const std::string& event, const Json& payload) {
    if (event == "backup-progress") {
      // Progress reaches interrupt even in JSON mode, so Ctrl+C can still cancel there.
      interrupt.on_progress(payload);
      if (!options.json) view.on_progress(payload);
    } else if (event == "plan-progress" && !options.json) {
      view.on_plan_progress(payload);
    } else if (event == "backup-summary" && !options.json) {
      view.on_summary(payload);
    }
  });
  if (!client) return kExitFailed;
  // Until this point an interrupt only sets the flag; send_cancel checks for null.
  interrupt.set_client(client.get());
  const int code = [&] {
    auto tasks = tasks_of(*client);
    if (!tasks) return kExitFailed;
    std::vector<std::string> ids;
    if (options.all) {
      for (const auto& task : *tasks) {
        // --all runs enabled tasks only; a task without enabled counts as enabled.
        if (task.value("enabled", true)) ids.push_back(text(task, "id"));
      }
    } else {
      auto resolved = resolve_tasks(*tasks, options.tasks);
      if (!resolved) {
        print_error(resolved.error());
        return kExitUsage;
      }
      ids = std::move(*resolved);
    }
    // Ctrl+C during resolution stops before anything is asked of the owner.
    if (interrupt.interrupted()) return kExitInterrupted;
    // The bar redraws a few times a second at most: one event per item
    // would only cost the run.
    Json args = {{"taskIds", ids}, {"progress", "coalesced"}};
    // Deletions are allowed for every task of this run, by the same id list.
    if (options.allow_deletions) args["allowDeletions"] = ids;
    // Set before run_tasks, so the first progress event of these tasks is recognised.
    interrupt.expect(ids);
    auto answer = call(*client, "run_tasks", args);
    // Interrupted wins over the answer: a run cancelled by Ctrl+C exits 130 even when summaries
    // came back.
    if (interrupt.interrupted()) return kExitInterrupted;
    if (!answer) return kExitFailed;
    if (options.json) print_json(*answer);
    // The result is out; the read-back after the run goes on in this
    // process when it owns the folder, and would end with it.
    (void)client->call("wait_scrub", Json::object());
    // A task that vanished before its turn has no summary: not a success.
    int worst = answer->size() < ids.size() ? kExitFailed : kExitOk;
    for (const auto& summary : *answer) {
      // The worst outcome decides, Failed (2) over Partial (1) over Ok (0): one partial and one ok
      // summary exit 1.
      const LastResult outcome = outcome_of(summary);
      worst = std::max(worst, outcome == LastResult::Failed    ? kExitFailed
                              : outcome == LastResult::Partial ? kExitPartial
                                                               : kExitOk);
    }
    return worst;
  }();
  // Cleared before finish, so a late Ctrl+C no longer reaches a closing client.
  interrupt.set_client(nullptr);
  client->finish();
  return code;
}

int watch_command(const fs::path& data_dir, const Options& options) {
  // Static because the handler lambda captures nothing; stop is only read or written under
  // stop_mutex.
  static std::mutex stop_mutex;
  static std::condition_variable stop_changed;
  static bool stop = false;
  platform::watch_interrupts([] {
    {
      std::lock_guard<std::mutex> guard(stop_mutex);
      stop = true;
    }
    stop_changed.notify_all();
  });
  const bool terminal = !options.json && platform::is_terminal(STDOUT_FILENO);
  RunView view(stdout, terminal, terminal ? platform::terminal_columns(STDOUT_FILENO) : 0);
  std::mutex print_mutex;
  auto client = open_client(data_dir, [&](const std::string& event, const Json& payload) {
    // Summaries without the continuous flag, and every other event, are ignored.
    if (event != "backup-summary" || !payload.value("continuous", false)) return;
    // Serialises output written from event callbacks.
    std::lock_guard<std::mutex> guard(print_mutex);
    if (options.json) {
      print_json(payload);
    } else {
      view.on_summary(payload);
    }
  });
  if (!client) return kExitFailed;
  const int code = [&] {
    auto tasks = tasks_of(*client);
    if (!tasks) return kExitFailed;
    std::vector<std::string> names;
    if (!options.tasks.empty()) {
      auto resolved = resolve_tasks(*tasks, options.tasks);
      if (!resolved) {
        print_error(resolved.error());
        return kExitUsage;
      }
      // Named tasks are asked to be watched explicitly and are shown as typed. Without names
      // nothing is sent: the enabled continuous tasks are only named in the heading, and having
      // none is a usage error.
      if (!call(*client, "watch_tasks", Json{{"taskIds", *resolved}})) return kExitFailed;
      names = options.tasks;
    } else {
      for (const auto& task : *tasks) {
        if (task.value("enabled", true) && task.value("continuous", false)) names.push_back(text(task, "name"));
      }
      if (names.empty()) {
        print_error(cli_messages::kNothingToWatch);
        return kExitUsage;
      }
    }
    if (!options.json) {
      std::string line = cli_messages::kWatching;
      for (std::size_t i = 0; i < names.size(); ++i) line += (i == 0 ? "" : ", ") + names[i];
      std::fprintf(stdout, "%s\n", line.c_str());
      std::fflush(stdout);
    }
    std::unique_lock<std::mutex> guard(stop_mutex);
    // Blocks until the handler sets stop; the predicate covers a stop set before waiting and
    // spurious wakeups, and the command always ends as interrupted.
    stop_changed.wait(guard, [] { return stop; });
    return kExitInterrupted;
  }();
  client->finish();
  return code;
}

int preview_command(const fs::path& data_dir, const Options& options) {
  return with_client(data_dir, [&](CommandClient& client) {
    auto tasks = tasks_of(client);
    if (!tasks) return kExitFailed;
    auto ids = resolve_tasks(*tasks, options.tasks);
    if (!ids) {
      print_error(ids.error());
      return kExitUsage;
    }
    // Only the first named task is previewed.
    auto plan = call(client, "preview_task", {{"taskId", ids->front()}});
    if (!plan) return kExitFailed;
    if (options.json) {
      print_json(*plan);
      return kExitOk;
    }
    const Json& p = *plan;
    std::printf("%s (%s): %llu to create, %llu to update, %llu to delete, %s to copy\n", text(p, "taskName").c_str(),
                text(p, "mode").c_str(), p.value("createCount", 0ULL), p.value("updateCount", 0ULL),
                p.value("deleteCount", 0ULL), format_bytes(p.value("bytesToCopy", 0ULL)).c_str());
    std::printf("space: %s (%s free on the target)\n", p.value("spaceOk", true) ? "enough" : "NOT ENOUGH",
                format_bytes(p.value("targetFreeBytes", 0ULL)).c_str());
    // A reclaim plan with files comes first; otherwise, when space is enough only by removing old
    // versions, room_shortfall gives how much they free.
    if (const Json* reclaim = p.contains("reclaimPlan") ? &p["reclaimPlan"] : nullptr;
        reclaim != nullptr && reclaim->value("files", 0ULL) > 0) {
      std::printf("  %s\n",
                  vellum::reclaim_text(reclaim->value("files", 0ULL), reclaim->value("bytes", 0ULL),
                                       reclaim->value("lastCopies", 0ULL), reclaim->value("lastCopiesBytes", 0ULL))
                      .c_str());
    } else if (const auto shortfall = room_shortfall(p); shortfall > 0 && p.value("spaceOk", true)) {
      std::printf("  the oldest kept versions will be removed to free %s\n", format_bytes(shortfall).c_str());
    }
    const Json& items = p["items"];
    // At most kPreviewItems lines: 25 items print 20 and then "… and 5 more".
    for (std::size_t i = 0; i < items.size() && i < kPreviewItems; ++i) {
      std::printf("  %-6s  %s  %s\n", text(items[i], "action").c_str(), text(items[i], "relativePath").c_str(),
                  format_bytes(items[i].value("size", 0ULL)).c_str());
    }
    if (items.size() > kPreviewItems) std::printf("  … and %zu more\n", items.size() - kPreviewItems);
    return kExitOk;
  });
}

int prune_command(const fs::path& data_dir, const Options& options) {
  return with_client(data_dir, [&](CommandClient& client) {
    auto tasks = tasks_of(client);
    if (!tasks) return kExitFailed;
    auto ids = resolve_tasks(*tasks, options.tasks);
    if (!ids) {
      print_error(ids.error());
      return kExitUsage;
    }
    Json args = {{"taskId", ids->front()}, {"dryRun", options.dry_run}};
    // olderThanDays is sent only when given; without it the owner's own rule applies to which
    // versions go.
    if (options.older_than) args["olderThanDays"] = *options.older_than;
    auto pruned = call(client, "prune_versions", args);
    if (!pruned) return kExitFailed;
    const Json& p = *pruned;
    // Complete means no errors key or an empty list; JSON and text output both exit by it.
    const bool whole = !p.contains("errors") || p["errors"].empty();
    if (options.json) {
      print_json(p);
      return whole ? kExitOk : kExitFailed;
    }
    // The same line the window shows before anything goes.
    std::string line = vellum::reclaim_text(p.value("files", 0ULL), p.value("bytes", 0ULL), p.value("lastCopies", 0ULL),
                                            p.value("lastCopiesBytes", 0ULL));
    // Once done, what "将删除" announced "已删除" reports.
    if (!options.dry_run) line = "已" + line.substr(std::string_view("将").size());
    std::printf("%s\n", line.c_str());
    if (p.contains("errors")) {
      for (const auto& e : p["errors"]) print_error(e.get<std::string>());
    }
    return whole ? kExitOk : kExitFailed;
  });
}

int logs_command(const fs::path& data_dir, const Options& options) {
  return with_client(data_dir, [&](CommandClient& client) {
    auto logs = call(client, "list_logs");
    if (!logs) return kExitFailed;
    Json shown = Json::array();
    for (const auto& path : *logs) {
      // The owner's order is kept, and `last` caps how many are shown: with last 3 and ten logs,
      // the first three; 0 shows all.
      if (options.last != 0 && shown.size() >= options.last) break;
      shown.push_back(path);
    }
    if (options.json) {
      print_json(shown);
      return kExitOk;
    }
    for (const auto& path : shown) {
      // A log that cannot be read still has its line, by its file name.
      auto content = client.call("read_log", {{"path", path}});
      const std::string text = content && content->is_string() ? content->get<std::string>() : std::string();
      std::puts(log_line(path.get<std::string>(), text).c_str());
    }
    return kExitOk;
  });
}

int log_command(const fs::path& data_dir, const Options& options) {
  return with_client(data_dir, [&](CommandClient& client) {
    auto logs = call(client, "list_logs");
    if (!logs) return kExitFailed;
    // A full path as `logs --json` gives it, or a bare file name as the
    // plain list shows it at the end of each line.
    std::string path;
    for (const auto& full : *logs) {
      const auto& text = full.get_ref<const std::string&>();
      // No break: a full path and a bare file name both match, and when several entries match, the
      // last one in the list wins.
      if (text == options.file || platform::last_name(text) == options.file) path = text;
    }
    if (path.empty()) {
      // An empty file option matches no log and ends here.
      print_error(kLogMissing + options.file);
      return kExitFailed;
    }
    auto content = call(client, "read_log", {{"path", path}});
    if (!content) return kExitFailed;
    if (options.json) {
      print_json(*content);
    } else {
      std::fputs(content->get<std::string>().c_str(), stdout);
    }
    return kExitOk;
  });
}

int verify_command(const fs::path& data_dir, const Options& options) {
  return with_client(data_dir, [&](CommandClient& client) {
    auto tasks = tasks_of(client);
    if (!tasks) return kExitFailed;
    auto ids = resolve_tasks(*tasks, options.tasks);
    if (!ids) {
      print_error(ids.error());
      return kExitUsage;
    }
    // portion goes as null for a full check, or as the given "k/n" text.
    Json args = {{"taskId", ids->front()}, {"portion", nullptr}, {"progress", "coalesced"}};
    if (!options.portion.empty()) args["portion"] = options.portion;
    auto report = call(client, "verify_backup", args);
    if (!report) return kExitFailed;
    Json to_repair = Json::array();
    for (const char* key : {"damaged", "missing"}) {
      // Damaged and missing paths together form the repair list.
      for (const auto& path : (*report)[key]) to_repair.push_back(path);
    }
    std::optional<Json> repair;
    if (options.repair && !to_repair.empty()) {
      auto repaired = call(client, "repair_backup", {{"taskId", ids->front()}, {"paths", to_repair}});
      if (!repaired) return kExitFailed;
      repair = std::move(*repaired);
    }
    if (options.json) {
      Json out = *report;
      if (repair) out["repair"] = *repair;
      print_json(out);
    } else {
      const Json& r = *report;
      std::printf("%llu files checked, %s, %zu damaged, %zu missing, %zu newly recorded\n", r.value("checked", 0ULL),
                  format_bytes(r.value("bytes", 0ULL)).c_str(), r["damaged"].size(), r["missing"].size(),
                  r["unindexed"].size());
      for (const auto& path : r["damaged"]) std::printf("  damaged  %s\n", path.get<std::string>().c_str());
      for (const auto& path : r["missing"]) std::printf("  missing  %s\n", path.get<std::string>().c_str());
      for (const auto& error : r["errors"]) std::printf("  error    %s\n", error.get<std::string>().c_str());
      if (repair) {
        for (const auto& path : (*repair)["repaired"]) std::printf("  repaired %s\n", path.get<std::string>().c_str());
        for (const auto& error : (*repair)["errors"]) std::printf("  %s\n", error.get<std::string>().c_str());
      }
    }
    // Damage found and not fully repaired (no --repair, or repair errors) exits 1 even when the
    // check also had errors; otherwise check errors or a cancelled check exit 2, else 0.
    if (!to_repair.empty() && (!repair || !(*repair)["errors"].empty())) return kExitPartial;
    if (!(*report)["errors"].empty() || report->value("cancelled", false)) return kExitFailed;
    return kExitOk;
  });
}

}  // namespace vellum::cli
