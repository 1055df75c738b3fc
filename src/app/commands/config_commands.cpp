/*
 * Implements the commands that read or change the shared configuration. Reads copy what they need
 * under the configuration lock. Every change goes through changed, which runs update_config
 * (change a copy, write config.json, then put the copy in place). Only when that succeeds does
 * changed tell every window through announce_config_change and answer null.
 */
#include "app/commands/config_commands.h"

#include "app/scheduler.h"
#include "platform/path_text.h"
#include "store/codec.h"
#include "text/utf8.h"

namespace vellum {

namespace {

// Applies one change to the configuration and saves it; the answer is null.
template <class Change>
Result<Json> changed(const CommandContext& ctx, Change&& change) {
  // A refused change or a failed write returns here, before the announcement, so windows are not
  // told to reload a configuration that stayed as it was.
  if (auto st = ctx.state->update_config(std::forward<Change>(change)); !st) return fail(st.error());
  announce_config_change(ctx);
  return Json(nullptr);
}

}  // namespace

Result<Json> cmd_get_config(const CommandContext& ctx, const Json& /*args*/) {
  auto cfg = ctx.state->config.lock();
  if (!cfg) return fail(cfg.error());
  return to_json(**cfg);
}

Result<Json> cmd_save_settings(const CommandContext& ctx, const Json& args) {
  auto settings = command_arg(args, "save_settings", "settings", app_settings_from_json);
  if (!settings) return fail(settings.error());
  // Settings are checked before the configuration lock is taken, so invalid settings fail without
  // touching memory or config.json.
  if (auto st = check_settings(*settings); !st) return fail(st.error());
  return changed(ctx, [&](AppConfig& cfg) -> Status {
    cfg.settings = std::move(*settings);
    return {};
  });
}

Result<Json> cmd_delete_task(const CommandContext& ctx, const Json& args) {
  auto id = command_arg(args, "delete_task", "taskId", string_from_json);
  if (!id) return fail(id.error());
  return changed(ctx, [&](AppConfig& cfg) -> Status {
    // An id that matches no task still succeeds and config.json is still written. Every task with
    // that id is removed.
    std::erase_if(cfg.tasks, [&](const BackupTask& t) { return t.id == *id; });
    return {};
  });
}

Result<Json> cmd_set_onboarding_done(const CommandContext& ctx, const Json& /*args*/) {
  return changed(ctx, [](AppConfig& cfg) -> Status {
    cfg.settings.onboarding_done = true;
    return {};
  });
}

Result<Json> cmd_accept_mirror_warning(const CommandContext& ctx, const Json& /*args*/) {
  return changed(ctx, [](AppConfig& cfg) -> Status {
    cfg.settings.mirror_warning_accepted = true;
    return {};
  });
}

Result<Json> cmd_get_data_dir(const CommandContext& ctx, const Json& /*args*/) {
  return Json(lossy_text(platform::path_text(ctx.state->data_dir)));
}

Result<Json> cmd_power_status(const CommandContext& ctx, const Json& /*args*/) {
  auto status = power_status(*ctx.state);
  if (!status) return fail(status.error());
  return to_json(*status);
}

}  // namespace vellum
