#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/guarded.h"
#include "backup/cancel_flag.h"
#include "store/model.h"

namespace vellum {

class BackgroundScrub;

// The one process-wide shared object, reached through shared_ptr by the
// commands, the run worker and the scheduler. The paths never change after
// open(); everything else sits behind its own lock. Nothing takes two of
// the locks at once except the scheduler (config, then fired_keys).
class AppState {
 public:
  // Chooses the data folder beside the executable or in the XDG data home,
  // loads config.json (defaults when unusable) and anchors interval
  // schedules. Never fails.
  static std::shared_ptr<AppState> open();
  // The same, with the data folder given (tests, tools).
  static std::shared_ptr<AppState> open_in(const std::filesystem::path& data_dir);

  const std::filesystem::path data_dir;
  const std::filesystem::path config_path;
  const std::filesystem::path logs_dir;

  Guarded<AppConfig> config;
  Guarded<std::optional<CancelFlag>> cancel_flag;
  Guarded<std::set<std::string>> fired_keys;
  Guarded<bool> running;
  // Which kind of run holds `running`: set and cleared with it, under its
  // lock, so a refused start can name what is in progress.
  std::atomic<bool> running_is_restore{false};
  std::atomic<bool> running_is_verify{false};
  // A backup started by watching a task's source, not by the user.
  std::atomic<bool> running_is_watched{false};

  // Changes the configuration as one step: under the configuration lock, a
  // copy is changed, written to config.json and only then put in place, so
  // a refused change or a failed save leaves memory and file as they were.
  // `change` may refuse with an error text.
  template <class Change>
  [[nodiscard]] Status update_config(Change&& change) {
    auto cfg = config.lock();
    if (!cfg) return fail(cfg.error());
    AppConfig next = **cfg;
    if (Status st = change(next); !st) return st;
    if (Status st = write_locked(next); !st) return st;
    **cfg = std::move(next);
    return {};
  }

  // Takes the configuration lock and writes config.json.
  [[nodiscard]] Status save_config();
  // Stores lastRunAt (now), lastResult and, for a success, lastSuccessAt
  // on the task with that id and writes config.json; a failed write is
  // ignored and changes nothing.
  void record_task_result(const std::string& task_id, LastResult result, bool cancelled = false);

  // Writes config.json while the caller holds the configuration lock; an
  // unusable file found at start-up is first moved aside.
  [[nodiscard]] Status write_locked(const AppConfig& config);

  AppState(std::filesystem::path dir, AppConfig loaded, bool unusable_file_present);

 private:
  std::atomic<bool> unusable_file_present_;

 public:
  // The read-back after runs. Declared last so that it goes first, its
  // thread with it, while everything that thread uses is still there.
  const std::shared_ptr<BackgroundScrub> scrub;
};

}  // namespace vellum
