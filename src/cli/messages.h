#pragma once

#include <string>
#include <string_view>

namespace vellum::cli_messages {

// The command line's own texts: its errors and the lines it reads back
// from a run log. (The help texts stand beside the options they describe.)

inline constexpr const char* kNoTasksNamed = "there are no tasks";
inline constexpr const char* kTaskNamesLead = "tasks: ";
inline constexpr const char* kNoTasks = "no tasks";
inline constexpr const char* kNothingToWatch =
    "no task has continuous backup on; name the tasks to watch, or turn it on in the task's settings";
inline constexpr const char* kWatching = "watching (Ctrl+C to stop): ";
inline constexpr const char* kNameTasksOrAll = "name the tasks to run, or give --all";
inline constexpr const char* kNoDesktopProgram =
    "vellum-backup: the desktop program is not installed beside this one; use --stdio\n";
inline constexpr const char* kCannotStart = "vellum-backup: cannot start %s: %s\n";

// A run log's header lines, as the store writes them.
inline constexpr std::string_view kLogTimeLine = "时间: ";
inline constexpr std::string_view kLogTaskLine = "任务: ";

inline std::string unknown_task(std::string_view name, std::string_view names) {
  return "unknown task `" + std::string(name) + "` (" + std::string(names) + ")";
}
inline std::string ambiguous_task(std::string_view name) {
  return "more than one task is named `" + std::string(name) + "`; give its id (see `vellum-backup list`)";
}
// A run that has not moved on for a while: for how long, and where it is.
inline std::string stalled_text(long long seconds, std::string_view path) {
  return "  已 " + std::to_string(seconds) + " 秒无进展：" + std::string(path);
}

}  // namespace vellum::cli_messages
