/*
 * Gathers the command line's fixed texts and the small functions that build its messages around
 * names and values. Some are English messages of its own, the find and restore texts follow the
 * window's wording, and the two log header prefixes must match what a run log holds, since
 * log_line in log_lines.cpp finds the time and task lines by them. Nothing here keeps state; every
 * function only joins its arguments into a string.
 */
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
// A printf format with two strings, the program's path and then the error text; main passes
// exactly these two, so adding or reordering conversions would misread its arguments.
inline constexpr const char* kCannotStart = "vellum-backup: cannot start %s: %s\n";

// A run log's header lines, as the store writes them.
inline constexpr std::string_view kLogTimeLine = "时间: ";
// Matched as a line prefix together with its trailing space; log_line cuts exactly this prefix's
// length off before reading the value.
inline constexpr std::string_view kLogTaskLine = "任务: ";

inline std::string unknown_task(std::string_view name, std::string_view names) {
  // names arrives as one prepared text and is put in parentheses after the unknown name.
  return "unknown task `" + std::string(name) + "` (" + std::string(names) + ")";
}
inline std::string ambiguous_task(std::string_view name) {
  // Points to `vellum-backup list`, where the ids to choose from can be seen.
  return "more than one task is named `" + std::string(name) + "`; give its id (see `vellum-backup list`)";
}
// Finding files and their copies, in the window's words.
inline constexpr const char* kFindNeedsPattern = "give a pattern to find, e.g. vellum-backup find '*.docx'";
inline constexpr const char* kNothingFound = "没有找到匹配的文件";
inline constexpr const char* kDeleted = "已删除";
inline constexpr const char* kCurrentBackup = "当前备份";
inline constexpr const char* kVersionLead = "版本 ";
inline constexpr const char* kModifiedLead = "修改于 ";
inline constexpr const char* kSameAsCurrent = "与当前相同";
inline constexpr const char* kPinned = "已固定";
inline constexpr const char* kConflictsLead = "以下项目在目标位置已存在且内容不同，未覆盖：";
inline constexpr const char* kOverwriteHint = "覆盖这些文件：加 --overwrite 再运行一次";
// shown is the number of results printed; find_command passes the count it actually received.
inline std::string truncated_text(std::size_t shown) { return "结果过多，只显示前 " + std::to_string(shown) + " 个"; }
inline constexpr const char* kMissingDisksLead = "备份盘未连接，未搜索：";

// A run that has not moved on for a while: for how long, and where it is.
inline std::string stalled_text(long long seconds, std::string_view path) {
  // The leading two spaces set it apart from the progress line it is appended to; run_view passes
  // the stalled milliseconds divided by 1000, so the seconds are rounded down.
  return "  已 " + std::to_string(seconds) + " 秒无进展：" + std::string(path);
}

// Creating and changing tasks and settings from the command line.
inline constexpr const char* kOneSource = "give --source or --desktop, not both";
inline constexpr const char* kAddNeedsSource = "a new task needs --source PATH or --desktop";
inline constexpr const char* kAddNeedsTarget = "a new task needs --target DIR";
inline constexpr const char* kOneSchedule = "give one of --daily, --weekly, --every and --no-schedule";
inline constexpr const char* kWeeklyNeedsDayAndTime = "--weekly takes a day and a time, e.g. --weekly mon,thu 20:30";
inline constexpr const char* kExcludesOrNone = "give --exclude or --no-excludes, not both";
inline constexpr const char* kOneSettingValue = "this setting takes one value";
inline std::string bad_time(std::string_view text) {
  // The accepted range appears only in the message; this function checks nothing itself.
  return "`" + std::string(text) + "` is not a time of day (HH:MM, 00:00 to 23:59)";
}
inline std::string bad_weekday(std::string_view text) {
  return "`" + std::string(text) + "` is not a day or list of days (mon..sun or 0..6, 0 = Sunday, joined by commas)";
}
inline std::string bad_mode(std::string_view text) {
  return "`" + std::string(text) + "` is no mode: incremental or mirror";
}
// Like the other builders below, it only shapes the text; the reason and the value come from the
// caller as given.
inline std::string bad_command_line(std::string_view why) { return "cannot read the command: " + std::string(why); }
inline std::string bad_setting_value(std::string_view value, std::string_view why) {
  return "`" + std::string(value) + "`: " + std::string(why);
}
inline std::string unknown_setting(std::string_view key, std::string_view keys) {
  return "unknown setting `" + std::string(key) + "` (settings: " + std::string(keys) + ")";
}
inline std::string unknown_option(std::string_view option) {
  return "unknown option `" + std::string(option) + "`; see --help";
}
inline std::string name_taken(std::string_view name) {
  return "a task named `" + std::string(name) + "` exists already; choose another --name";
}

}  // namespace vellum::cli_messages
