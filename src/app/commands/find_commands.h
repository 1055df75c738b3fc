#pragma once

#include "app/commands/command_table.h"

namespace vellum {

// Finding files in every backup and version: find_files {taskId (null for
// every task), query, limit} answers {results, truncated, durationMs,
// missingDisks}; tasks whose disk is away are named, not searched.
Result<Json> cmd_find_files(const CommandContext& ctx, const Json& args);

// list_versions with a `path`: the copies of that one file, as the
// `versions` of a find_files result.
Result<Json> cmd_file_versions(const CommandContext& ctx, const Json& args);

// copy_folder {taskId, path, stamp}: the folder on the backup disk that
// holds that copy of the file, for "在文件夹中显示".
Result<Json> cmd_copy_folder(const CommandContext& ctx, const Json& args);

}  // namespace vellum
