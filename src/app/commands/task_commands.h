#pragma once

#include "app/commands/command_table.h"

namespace vellum {

// Creating or changing a task: normalised, checked against the whole task
// list as it would be after the save, stored, then written to config.json.
Result<Json> cmd_save_task(const CommandContext& ctx, const Json& args);

// Planning without running: a stored task by id, or a task given whole.
// The configuration lock is held only to copy what planning needs.
Result<Json> cmd_preview_task(const CommandContext& ctx, const Json& args);
Result<Json> cmd_preview_task_object(const CommandContext& ctx, const Json& args);

}  // namespace vellum
