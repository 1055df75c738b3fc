#include "app/task_commands.h"

#include <algorithm>

#include "backup/engine.h"
#include "store/codec.h"
#include "store/config_store.h"

namespace vellum {

namespace {

Result<Json> plan_json(const BackupTask& task, const std::vector<std::string>& global_excludes) {
  auto plan = build_plan(task, global_excludes);
  if (!plan) return fail(plan.error());
  return to_json(*plan);
}

}  // namespace

Result<Json> cmd_save_task(const CommandContext& ctx, const Json& args) {
  auto task = command_arg(args, "save_task", "task", backup_task_from_json);
  if (!task) return fail(task.error());
  auto prepared = prepare_task(std::move(*task));
  if (!prepared) return fail(prepared.error());
  {
    auto cfg = ctx.state->config.lock();
    if (!cfg) return fail(cfg.error());
    // Validated as the list will be after the save, so a refusal changes nothing.
    std::vector<BackupTask> tasks = (*cfg)->tasks;
    upsert_task(tasks, *prepared);
    if (auto st = validate_task_targets(tasks); !st) return fail(st.error());
    (*cfg)->tasks = std::move(tasks);
  }
  announce_config_change(ctx);
  if (auto st = ctx.state->save_config(); !st) return fail(st.error());
  return to_json(*prepared);
}

Result<Json> cmd_preview_task(const CommandContext& ctx, const Json& args) {
  auto id = command_arg(args, "preview_task", "taskId", string_from_json);
  if (!id) return fail(id.error());
  BackupTask task;
  std::vector<std::string> global_excludes;
  {
    auto cfg = ctx.state->config.lock();
    if (!cfg) return fail(cfg.error());
    const auto& tasks = (*cfg)->tasks;
    const auto it = std::find_if(tasks.begin(), tasks.end(), [&](const BackupTask& t) { return t.id == *id; });
    if (it == tasks.end()) return fail("任务不存在");
    task = *it;
    global_excludes = (*cfg)->settings.global_excludes;
  }
  return plan_json(task, global_excludes);
}

Result<Json> cmd_preview_task_object(const CommandContext& ctx, const Json& args) {
  auto task = command_arg(args, "preview_task_object", "task", backup_task_from_json);
  if (!task) return fail(task.error());
  std::vector<std::string> global_excludes;
  {
    auto cfg = ctx.state->config.lock();
    if (!cfg) return fail(cfg.error());
    global_excludes = (*cfg)->settings.global_excludes;
  }
  return plan_json(*task, global_excludes);
}

}  // namespace vellum
