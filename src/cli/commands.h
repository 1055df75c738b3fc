#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/json.h"
#include "text/result.h"

namespace vellum::cli {

// The command line's subcommands, for people and for cron. Each works
// through whoever owns the data folder: this process when nobody does,
// else the open window or `--stdio` process, over its socket.

inline constexpr int kExitOk = 0;
inline constexpr int kExitPartial = 1;        // some task ran only in part
inline constexpr int kExitFailed = 2;         // some task or command failed
inline constexpr int kExitUsage = 3;          // wrong arguments, unknown task
inline constexpr int kExitInterrupted = 130;  // Ctrl+C, as shells count it

struct Options {
  bool json = false;
  std::vector<std::string> tasks;  // names or ids
  bool all = false;
  bool allow_deletions = false;
  std::size_t last = 0;  // 0: every log
  std::string file;
  std::string portion;                      // verify: "k/n", empty for everything
  bool repair = false;                      // verify: repair what was found
  std::optional<std::uint32_t> older_than;  // prune: only versions older than this many days
  bool dry_run = false;                     // prune: only say what would go
};

inline constexpr const char* kLogMissing = "日志文件不存在: ";

// Failures from here on go to standard output as {"error": "..."} rather
// than as a line on standard error; the exit codes stay the same.
void report_errors_as_json(bool on);
void print_command_error(const std::string& text);

// The ids of the named tasks, in the order given; a name matches a task's
// id, its name, or, when nothing matches so, its name in any case if only
// one task's does. Fails naming the first that matches no task (with the
// names there are), or a name that more than one task has.
[[nodiscard]] Result<std::vector<std::string>> resolve_tasks(const Json& tasks, const std::vector<std::string>& wanted);

int list_command(const std::filesystem::path& data_dir, const Options& options);
int run_command(const std::filesystem::path& data_dir, const Options& options);
// Stays in the foreground while the owner of the data folder (this process
// or the open window) backs up the watched tasks, and prints each run;
// ends with Ctrl+C.
int watch_command(const std::filesystem::path& data_dir, const Options& options);
int preview_command(const std::filesystem::path& data_dir, const Options& options);
int logs_command(const std::filesystem::path& data_dir, const Options& options);
int log_command(const std::filesystem::path& data_dir, const Options& options);
// Exit status: 0 clean, 1 damage found (with repair: not all repaired), 2 failure.
int verify_command(const std::filesystem::path& data_dir, const Options& options);
// Cleans a task's kept versions by hand (pinned ones stay). Exit status: 0
// done, 2 failure (some could not go), 3 usage error.
int prune_command(const std::filesystem::path& data_dir, const Options& options);

}  // namespace vellum::cli
