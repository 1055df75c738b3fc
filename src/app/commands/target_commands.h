#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/commands/command_table.h"
#include "app/scheduler.h"

namespace vellum {

// A task's disk as the page, the command line and the scheduler see it.

// Records the id of the marker a run found or wrote on the task, unless the
// task meanwhile got another target or an id. Writes config.json.
void record_target_id(AppState& state, const std::string& task_id, const std::string& target_dir,
                      const std::string& target_id);

// For a save: a received task keeps the stored task's target id while its
// target folder stays the same (a page or script may leave the member out);
// a new target folder keeps the id only when that folder holds the same
// marker (the disk found at another path), and is otherwise bound anew by
// its next run.
BackupTask with_target_binding(BackupTask received, const std::optional<BackupTask>& stored);

// target_status: [{taskId, targetPresent, foundAt}] for every task. A task
// not yet tied to a disk is present when its target folder exists.
Result<Json> cmd_target_status(const CommandContext& ctx, const Json& args);

// Starts the detached thread that watches the mount table. When a task's
// disk appears and a run of it is due or was missed, it sends the
// catch-up reminder ("schedule-due" with `missed`) or, for a task with
// runWhenConnected, runs it. Every change of a task's disk is announced
// as "targets-changed". Runs until the process ends.
void spawn_disk_watch(const CommandContext& ctx);

}  // namespace vellum
