#pragma once

#include "app/commands/command_table.h"

namespace vellum {

// The way back from a task's backup. list_versions and browse_backup read
// the backup within the call; restore takes the run slot (so no backup runs
// meanwhile, and cancel_backup stops it) and blocks its calling thread until
// it is over while the copying happens on a worker thread of its own.
Result<Json> cmd_list_versions(const CommandContext& ctx, const Json& args);
Result<Json> cmd_browse_backup(const CommandContext& ctx, const Json& args);
Result<Json> cmd_restore(const CommandContext& ctx, const Json& args);
// Pinning a restore point and cleaning kept versions by hand; a prune that
// removes takes the run slot, so no run makes room or thins meanwhile.
Result<Json> cmd_pin_version(const CommandContext& ctx, const Json& args);
Result<Json> cmd_prune_versions(const CommandContext& ctx, const Json& args);

}  // namespace vellum
