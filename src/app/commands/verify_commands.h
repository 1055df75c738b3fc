#pragma once

#include "app/commands/command_table.h"
#include "store/model.h"

namespace vellum {

// Reading a backup back and repairing it. Both take the run slot, so no
// backup or restore runs meanwhile and cancel_backup stops them, and block
// their calling thread until they are over while the reading happens on a
// worker thread of its own.
//   verify_backup {taskId, portion}: portion null (everything) or "k/n";
//     progress goes out as "verify-progress" events.
//   repair_backup {taskId, paths}: paths as verify_backup lists them.
Result<Json> cmd_verify_backup(const CommandContext& ctx, const Json& args);
Result<Json> cmd_repair_backup(const CommandContext& ctx, const Json& args);

// Stores on the task since when its whole backup has been read back and
// found as recorded (lastVerifiedAt), or clears it.
void record_full_check(AppState& state, const BackupTask& task);

}  // namespace vellum
