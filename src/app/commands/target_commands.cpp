#include "app/commands/target_commands.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "backup/layout/target_disk.h"
#include "platform/clock.h"
#include "platform/file_info.h"
#include "platform/mounts.h"
#include "store/codec.h"

namespace vellum {

namespace {

bool folder_exists(const std::string& path) {
  const auto info = platform::stat_follow(path);
  return info && info->type == platform::FileType::Directory;
}

std::vector<BackupTask> tasks_copy(AppState& state) {
  auto cfg = state.config.lock();
  if (!cfg) return {};
  return (*cfg)->tasks;
}

// Whether each task tied to a disk finds it at its target folder.
std::map<std::string, bool> disks_present(const std::vector<BackupTask>& tasks) {
  std::map<std::string, bool> present;
  for (const auto& task : tasks) {
    if (!task.target_id) continue;
    present[task.id] = target_disk_connected(task);
  }
  return present;
}

// A mount storm sends a mark per mount: one look after it has calmed down
// (or after two seconds of it) is enough.
void let_storm_settle(platform::MountWatch& watch) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (watch.wait(200) && std::chrono::steady_clock::now() < until) {
  }
}

void run_connected_task(const CommandContext& ctx, const ScheduleDue& due) {
  // On a thread of its own: the watch goes on while the backup runs.
  std::thread([ctx, due] {
    const Json args = {{"taskIds", Json::array({due.task_id})}, {"progress", "coalesced"}, {"trigger", "connected"}};
    // Busy with another run: ask instead, as for any reminder.
    if (!dispatch_command(ctx, "run_tasks", args)) ctx.events->emit("schedule-due", to_json(due));
  }).detach();
}

void on_disks_arrived(const CommandContext& ctx, const std::vector<std::string>& arrived) {
  const auto tasks = tasks_copy(*ctx.state);
  // A task without a schedule that asks for it is backed up each time its
  // disk arrives: one run per connection, as the watch tells one arrival.
  for (const auto& task : tasks) {
    if (task.enabled && task.run_when_connected && !task.schedule &&
        std::ranges::find(arrived, task.id) != arrived.end()) {
      run_connected_task(ctx, ScheduleDue{task.id, task.name, false, std::nullopt});
    }
  }
  for (const auto& due : collect_due_tasks(*ctx.state, platform::now_wall(), Pass::CatchUp, &arrived)) {
    const auto task =
        std::find_if(tasks.begin(), tasks.end(), [&](const BackupTask& t) { return t.id == due.task_id; });
    if (task != tasks.end() && task->run_when_connected) {
      run_connected_task(ctx, due);
    } else {
      ctx.events->emit("schedule-due", to_json(due));
    }
  }
}

}  // namespace

void record_target_id(AppState& state, const std::string& task_id, const std::string& target_dir,
                      const std::string& target_id) {
  (void)state.update_config([&](AppConfig& cfg) -> Status {
    for (auto& task : cfg.tasks) {
      if (task.id != task_id) continue;
      if (task.target_id || task.target_dir != target_dir) return fail("unchanged");
      task.target_id = target_id;
      return {};
    }
    return fail("unchanged");
  });
}

BackupTask with_target_binding(BackupTask received, const std::optional<BackupTask>& stored) {
  if (!stored || !stored->target_id) {
    // Only a run sets an id: one that came with a new task names no disk yet.
    if (!stored) received.target_id.reset();
    return received;
  }
  if (received.target_dir == stored->target_dir) {
    received.target_id = stored->target_id;
    return received;
  }
  const MarkerRead read = folder_exists(received.target_dir) ? read_target_marker(received.target_dir) : MarkerRead{};
  const bool same_disk = read.marker && read.marker->id == *stored->target_id;
  received.target_id = same_disk ? stored->target_id : std::nullopt;
  return received;
}

Result<Json> cmd_target_status(const CommandContext& ctx, const Json& /*args*/) {
  const auto tasks = tasks_copy(*ctx.state);
  std::optional<std::vector<platform::MountPoint>> mounts;
  if (auto listed = platform::list_mounts()) mounts = std::move(*listed);
  Json answer = Json::array();
  for (const auto& task : tasks) {
    Json entry = Json::object();
    entry["taskId"] = task.id;
    if (task.target_id) {
      const TargetState state = target_state(task, mounts);
      entry["targetPresent"] = state.present;
      entry["foundAt"] = state.found_at ? Json(*state.found_at) : Json(nullptr);
      entry["error"] = state.present ? Json(nullptr) : Json(target_absent_text(task, state));
    } else {
      entry["targetPresent"] = folder_exists(task.target_dir);
      entry["foundAt"] = nullptr;
      entry["error"] = nullptr;
    }
    answer.push_back(std::move(entry));
  }
  return answer;
}

void spawn_disk_watch(const CommandContext& ctx) {
  std::thread([ctx] {
    auto watch = platform::MountWatch::open();
    auto known = disks_present(tasks_copy(*ctx.state));
    for (;;) {
      // A task bound or edited meanwhile is picked up by the look every few
      // seconds; a mount is seen at once.
      const bool changed = watch ? watch->wait(5000) : (std::this_thread::sleep_for(std::chrono::seconds(5)), false);
      if (changed) let_storm_settle(*watch);
      auto now = disks_present(tasks_copy(*ctx.state));
      std::vector<std::string> arrived;
      bool any_change = false;
      for (const auto& [id, present] : now) {
        const auto before = known.find(id);
        if (before == known.end()) continue;  // newly bound: its disk was there for the run
        if (before->second != present) any_change = true;
        if (present && !before->second) arrived.push_back(id);
      }
      if (now.size() != known.size()) any_change = true;
      known = std::move(now);
      // A mount elsewhere matters to the page only while a disk is away: it
      // may be where that disk is now.
      const bool any_absent = std::ranges::any_of(known, [](const auto& entry) { return !entry.second; });
      if (any_change || (changed && any_absent)) ctx.events->emit("targets-changed", Json(nullptr));
      if (!arrived.empty()) on_disks_arrived(ctx, arrived);
    }
  }).detach();
}

}  // namespace vellum
