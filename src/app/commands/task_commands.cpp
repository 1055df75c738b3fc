#include "app/commands/task_commands.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "app/commands/target_commands.h"
#include "app/messages.h"
#include "backup/engine.h"
#include "platform/paths.h"
#include "store/codec.h"
#include "store/config_store.h"

namespace vellum {

namespace {

// "~" and "~/..." in the target folder name the home folder, as in a shell.
BackupTask with_home_expanded(BackupTask task) {
  const std::string& t = task.target_dir;
  if (t == "~" || t.starts_with("~/")) {
    if (const auto home = platform::home_dir()) task.target_dir = home->string() + t.substr(1);
  }
  return task;
}

// A task as a command receives it: the home folder expanded, NUL refused.
Result<BackupTask> received_task(const Json& args, std::string_view command) {
  auto task = command_arg(args, command, "task", backup_task_from_json);
  if (!task) return task;
  BackupTask expanded = with_home_expanded(std::move(*task));
  if (auto st = check_task_paths(expanded); !st) return fail(st.error());
  return expanded;
}

// "maxItems": the page lists only the first items of a preview; a plan of a
// hundred thousand items costs seconds to encode, hand over and parse, for
// rows nobody sees. The counts and bytes stay those of the whole plan.
Result<std::optional<std::size_t>> item_limit(const Json& args, std::string_view command) {
  if (const auto it = args.find("maxItems"); it == args.end() || it->is_null()) return std::nullopt;
  auto limit = command_arg(args, command, "maxItems", u32_from_json);
  if (!limit) return fail(limit.error());
  return static_cast<std::size_t>(*limit);
}

std::optional<BackupTask> task_with_id(const std::vector<BackupTask>& tasks, const std::string& id) {
  const auto it = std::find_if(tasks.begin(), tasks.end(), [&](const BackupTask& t) { return t.id == id; });
  if (it == tasks.end()) return std::nullopt;
  return *it;
}

Result<Json> plan_json(const BackupTask& task, const AppSettings& settings, std::optional<std::size_t> max_items) {
  auto plan = build_plan(task, settings.global_excludes,
                         PlanOptions{.guard_percent = settings.delete_guard_percent,
                                     .measure_versions = true,
                                     .reclaim_versions = settings.keep_versions});
  if (!plan) return fail(plan.error());
  if (max_items && plan->items.size() > *max_items) plan->items.resize(*max_items);
  return to_json(*plan);
}

}  // namespace

Result<Json> cmd_save_task(const CommandContext& ctx, const Json& args) {
  auto task = received_task(args, "save_task");
  if (!task) return fail(task.error());
  auto prepared = prepare_task(std::move(*task));
  if (!prepared) return fail(prepared.error());
  // Validated as the list will be after the save, so a refusal changes nothing.
  const Status saved = ctx.state->update_config([&](AppConfig& cfg) {
    prepared = with_target_binding(std::move(*prepared), task_with_id(cfg.tasks, prepared->id));
    upsert_task(cfg.tasks, *prepared);
    return validate_task_targets(cfg.tasks, prepared->id);
  });
  if (!saved) return fail(saved.error());
  announce_config_change(ctx);
  return to_json(*prepared);
}

Result<Json> cmd_preview_task(const CommandContext& ctx, const Json& args) {
  auto id = command_arg(args, "preview_task", "taskId", string_from_json);
  if (!id) return fail(id.error());
  auto limit = item_limit(args, "preview_task");
  if (!limit) return fail(limit.error());
  BackupTask task;
  AppSettings settings;
  {
    auto cfg = ctx.state->config.lock();
    if (!cfg) return fail(cfg.error());
    const auto& tasks = (*cfg)->tasks;
    const auto it = std::find_if(tasks.begin(), tasks.end(), [&](const BackupTask& t) { return t.id == *id; });
    if (it == tasks.end()) return fail(app_messages::kNoSuchTask);
    task = *it;
    settings = (*cfg)->settings;
  }
  return plan_json(task, settings, *limit);
}

Result<Json> cmd_preview_task_object(const CommandContext& ctx, const Json& args) {
  auto task = received_task(args, "preview_task_object");
  if (!task) return fail(task.error());
  auto limit = item_limit(args, "preview_task_object");
  if (!limit) return fail(limit.error());
  AppSettings settings;
  std::optional<BackupTask> stored;
  {
    auto cfg = ctx.state->config.lock();
    if (!cfg) return fail(cfg.error());
    settings = (*cfg)->settings;
    stored = task_with_id((*cfg)->tasks, task->id);
  }
  // Planned as it would be saved: an edited target is tied to the disk only
  // where the task's marker is.
  return plan_json(with_target_binding(std::move(*task), stored), settings, *limit);
}

}  // namespace vellum
