#include "app/app_state.h"

#include "app/commands/background_scrub.h"
#include "store/config_store.h"
#include "store/time_text.h"

namespace vellum {

namespace fs = std::filesystem;

AppState::AppState(fs::path dir, AppConfig loaded, bool unusable_file_present)
    : data_dir(std::move(dir)),
      config_path(data_dir / "config.json"),
      logs_dir(data_dir / "logs"),
      config(std::move(loaded)),
      cancel_flag(std::nullopt),
      running(false),
      unusable_file_present_(unusable_file_present),
      scrub(std::make_shared<BackgroundScrub>()) {}

std::shared_ptr<AppState> AppState::open() { return open_in(choose_data_dir()); }

std::shared_ptr<AppState> AppState::open_in(const fs::path& data_dir) {
  // Only a process killed in the middle of a save leaves these; the next
  // save makes a fresh one, so nothing in them is ever needed.
  remove_stale_config_temps(data_dir);
  auto loaded = load_config(data_dir / "config.json");
  const bool anchored = anchor_interval_schedules(loaded.config);
  auto state = std::make_shared<AppState>(data_dir, std::move(loaded.config), loaded.unusable_file_present);
  if (anchored) {
    // Before the state is shared; a failure here is retried by the next save.
    if (auto cfg = state->config.lock()) (void)state->write_locked(**cfg);
  }
  return state;
}

Status AppState::write_locked(const AppConfig& cfg) {
  if (unusable_file_present_.load()) {
    if (auto kept = keep_unusable_config(config_path); !kept) return kept;
    unusable_file_present_.store(false);
  }
  return write_config(config_path, cfg);
}

Status AppState::save_config() {
  auto cfg = config.lock();
  if (!cfg) return fail(cfg.error());
  return write_locked(**cfg);
}

void AppState::record_task_result(const std::string& task_id, LastResult result, bool cancelled) {
  (void)update_config([&](AppConfig& cfg) -> Status {
    for (auto& task : cfg.tasks) {
      if (task.id == task_id) {
        task.last_run_at = now_rfc3339_local();
        task.last_result = result;
        task.last_run_cancelled = cancelled;
        if (result == LastResult::Success) task.last_success_at = task.last_run_at;
        break;
      }
    }
    return {};
  });
}

}  // namespace vellum
