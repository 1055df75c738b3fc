#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "store/json.h"

namespace vellum::cli {

// find, versions and restore: a file in any version, from the command
// line, with the texts the window shows.

struct FindOptions {
  std::string pattern;      // find: the query; versions and restore: the path
  std::string task;         // a task's name or id; find: empty for every task
  std::size_t limit = 200;  // find
  std::string version;      // restore: a version's stamp, empty for the backup itself
  std::string to;           // restore: the folder to restore into, empty for the file's own place
  bool overwrite = false;
  bool json = false;
};

// Exit status: 0 answered, 2 failure, 3 usage or unknown task.
int find_command(const std::filesystem::path& data_dir, const FindOptions& options);
int versions_command(const std::filesystem::path& data_dir, const FindOptions& options);
// Exit status: 0 restored, 1 some files conflicting (without --overwrite)
// or not restored, 2 failure, 3 usage or unknown task.
int restore_command(const std::filesystem::path& data_dir, const FindOptions& options);

// The lines the window shows for a file's copies and a restore's outcome.
std::string version_line(const Json& version);
std::string restore_outcome_line(const Json& summary);
// 0, 1 or 2 for a restore's summary, as restore_command exits.
int restore_exit_code(const Json& summary);

}  // namespace vellum::cli
