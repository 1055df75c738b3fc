#pragma once

#include "app/commands/command_table.h"

namespace vellum {

// Commands that read or change the configuration; each change rewrites
// config.json after the configuration lock is released.
Result<Json> cmd_get_config(const CommandContext& ctx, const Json& args);
Result<Json> cmd_save_settings(const CommandContext& ctx, const Json& args);
Result<Json> cmd_delete_task(const CommandContext& ctx, const Json& args);
Result<Json> cmd_set_onboarding_done(const CommandContext& ctx, const Json& args);
Result<Json> cmd_accept_mirror_warning(const CommandContext& ctx, const Json& args);
Result<Json> cmd_get_data_dir(const CommandContext& ctx, const Json& args);
// {"onBattery", "paused"}: whether scheduled runs wait for mains now.
Result<Json> cmd_power_status(const CommandContext& ctx, const Json& args);

}  // namespace vellum
