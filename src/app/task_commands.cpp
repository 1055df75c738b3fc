/*
 * Command handlers that save a backup task and preview the plan a task would produce. Every task
 * received from a command passes through received_task, which decodes it, expands a leading "~"
 * and checks its paths. Save then prepares the task and writes it through the state's config
 * update. Both previews copy what they need from the configuration under its lock and build the
 * plan after releasing it.
 */
#include "app/task_commands.h"

#include <algorithm>

#include "backup/engine.h"
#include "platform/paths.h"
#include "store/codec.h"
#include "store/config_store.h"

namespace vellum {

namespace {

// "~" and "~/..." in the target folder name the home folder, as in a shell.
BackupTask with_home_expanded(BackupTask task) {
  const std::string& t = task.target_dir;
  // Only "~" alone or "~/..." is expanded; "~name/..." is left as it is. With home "/home/a",
  // "~/bk" becomes "/home/a/bk", because substr(1) keeps the slash.
  if (t == "~" || t.starts_with("~/")) {
    // When no home folder is known, the text stays unexpanded.
    if (const auto home = platform::home_dir()) task.target_dir = home->string() + t.substr(1);
  }
  return task;
}

// A task as a command receives it: the home folder expanded, NUL refused.
Result<BackupTask> received_task(const Json& args, std::string_view command) {
  auto task = command_arg(args, command, "task", backup_task_from_json);
  // A decode failure is passed back unchanged.
  if (!task) return task;
  BackupTask expanded = with_home_expanded(std::move(*task));
  // The paths are checked after expansion, so the check sees the path that will actually be used.
  if (auto st = check_task_paths(expanded); !st) return fail(st.error());
  return expanded;
}

Result<Json> plan_json(const BackupTask& task, const AppSettings& settings) {
  auto plan = build_plan(task, settings.global_excludes,
                         PlanOptions{.guard_percent = settings.delete_guard_percent, .measure_versions = true});
  if (!plan) return fail(plan.error());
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
    upsert_task(cfg.tasks, *prepared);
    return validate_task_targets(cfg.tasks);
  });
  if (!saved) return fail(saved.error());
  announce_config_change(ctx);
  // The answer is the task as prepared, not as it was received.
  return to_json(*prepared);
}

Result<Json> cmd_preview_task(const CommandContext& ctx, const Json& args) {
  auto id = command_arg(args, "preview_task", "taskId", string_from_json);
  if (!id) return fail(id.error());
  BackupTask task;
  AppSettings settings;
  {
    auto cfg = ctx.state->config.lock();
    if (!cfg) return fail(cfg.error());
    const auto& tasks = (*cfg)->tasks;
    const auto it = std::find_if(tasks.begin(), tasks.end(), [&](const BackupTask& t) { return t.id == *id; });
    if (it == tasks.end()) return fail("任务不存在");
    // The task and settings are copied so the plan is built after the configuration lock is
    // released.
    task = *it;
    settings = (*cfg)->settings;
  }
  return plan_json(task, settings);
}

Result<Json> cmd_preview_task_object(const CommandContext& ctx, const Json& args) {
  auto task = received_task(args, "preview_task_object");
  if (!task) return fail(task.error());
  AppSettings settings;
  {
    auto cfg = ctx.state->config.lock();
    if (!cfg) return fail(cfg.error());
    settings = (*cfg)->settings;
  }
  // Previews a task that need not be saved, using the saved settings.
  return plan_json(*task, settings);
}

}  // namespace vellum
