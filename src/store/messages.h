/*
 * Holds the fixed texts the store shows to people and the small builders that compose its
 * record-decoding errors. The user-facing constants are returned by check_settings,
 * check_task_paths, prepare_task and the run-log functions, each naming the range or rule that was
 * broken. The store_messages helpers assemble a decode error from what was found and what was
 * wanted, and at_member appends the member the error sits in, so at_member(missing_field("time"),
 * "schedule") reads "missing field `time` at `schedule`".
 */
#pragma once

#include <string>
#include <string_view>

namespace vellum {

// The user's texts of the store: settings and paths refused, run logs, the
// names a task gets when it has none.
inline constexpr const char* kVersionDaysRangeError = "版本保留天数应为 1—3650 天";
// Each range text here matches a check in check_settings, whose bounds come from the kMax and kMin
// constants in model.h, so changing a limit there means changing its text too.
inline constexpr const char* kDeleteGuardRangeError = "删除保护比例应为 0—100（0 为关闭）";
inline constexpr const char* kScrubRangeError = "每次校验比例应为 0—100（0 为关闭）";
inline constexpr const char* kKeepAllDaysRangeError = "保留全部版本的天数应为 0—3650 天";
inline constexpr const char* kKeepDailyDaysRangeError = "每天保留一个版本的天数应为 0—3650 天";
inline constexpr const char* kContinuousDelayRangeError = "实时备份的等待时间应为 2—600 秒";
inline constexpr const char* kHookTimeoutRangeError = "运行前后命令的时限应为 1—86400 秒";
inline constexpr const char* kHookProgramMissing = "运行前后命令的程序名不能为空";
inline constexpr const char* kHookHasNul = "命令不能包含空字符 (NUL)";
inline constexpr const char* kPathHasNul = "路径不能包含空字符 (NUL)";
inline constexpr const char* kIntervalRangeError = "定时间隔应为 1—168 小时";
inline constexpr const char* kLogPathRefused = "只能读取日志目录中的日志文件";
inline constexpr const char* kLogWriteFailed = "运行日志写入失败: ";
// Returned by read_log when a log's bytes do not survive lossy_text unchanged.
inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

namespace store_messages {

// Used by default_task_name for a desktop source.
inline constexpr const char* kDesktopTaskName = "桌面备份";
// Used by default_task_name when a path gives no usable last component, such as "", ".", ".." or
// "/".
inline constexpr const char* kUnnamedTaskName = "备份任务";
// A run log's header, before the time and before the task's name.
inline constexpr const char* kLogTitleAndTime = "Vellum Backup 运行日志\n时间: ";
// Starts the line that write_run_log follows with the task's name.
inline constexpr const char* kLogTaskLine = "\n任务: ";
// Starts each section that append_run_log adds, on a new line after the previous content.
inline constexpr const char* kLogSectionTime = "\n时间: ";

// Decoding a record: each error names what was found and what was wanted,
// and, wrapped by the member it sits in, where.
inline constexpr const char* kExpectedBoolean = "expected a boolean";
inline constexpr const char* kExpectedString = "expected a string";
inline constexpr const char* kExpectedSequence = "expected a sequence";
inline constexpr const char* kExpectedScheduleKind = "expected a schedule kind";
inline constexpr const char* kExpectedBackupMode = "expected a backup mode";
inline constexpr const char* kExpectedLastResult = "expected a last result";
inline constexpr const char* kExpectedSourceType = "expected a source type";
// Unlike kExpectedSequence, this text already carries its member, so it is not wrapped again by
// at_member.
inline constexpr const char* kExpectedWeekdays = "expected a sequence at `weekdays`";
inline constexpr const char* kExpectedTasks = "expected a sequence at `tasks`";
inline constexpr const char* kScheduleKinds = "expected one of `daily`, `weekly`, `interval_hours`";
inline constexpr const char* kBackupModes = "expected `mirror` or `incremental`";
inline constexpr const char* kLastResults = "expected one of `success`, `partial`, `failed`";
inline constexpr const char* kSourceTypes = "expected `path` or `desktop`";
inline constexpr const char* kSourceObject = "a source object";
inline constexpr const char* kScheduleObject = "a schedule object";
inline constexpr const char* kTaskObject = "a task object";
inline constexpr const char* kSettingsObject = "a settings object";
inline constexpr const char* kConfigurationObject = "a configuration object";

inline std::string backquoted(std::string_view name) { return "`" + std::string(name) + "`"; }
inline std::string expected(std::string_view what) { return "expected " + std::string(what); }
// For example, invalid_type("a string", kExpectedBoolean) gives "invalid type: a string, expected
// a boolean".
inline std::string invalid_type(std::string_view found, std::string_view wanted) {
  return "invalid type: " + std::string(found) + ", " + std::string(wanted);
}
// For example, invalid_integer("200", "expected ...") gives "invalid value: integer `200`,
// expected ...", with the value in backquotes.
inline std::string invalid_integer(std::string_view value, std::string_view wanted) {
  return "invalid value: integer `" + std::string(value) + "`, " + std::string(wanted);
}
inline std::string duplicate_field(std::string_view name) { return "duplicate field " + backquoted(name); }
inline std::string missing_field(std::string_view name) { return "missing field " + backquoted(name); }
// For example, unknown_variant("hourly", kScheduleKinds) gives "unknown variant `hourly`, expected
// one of `daily`, `weekly`, `interval_hours`".
inline std::string unknown_variant(std::string_view name, std::string_view wanted) {
  return "unknown variant " + backquoted(name) + ", " + std::string(wanted);
}
// Appends " at `key`" to any error text, so applying it once per enclosing member adds one suffix
// per level.
inline std::string at_member(std::string_view error, std::string_view key) {
  return std::string(error) + " at " + backquoted(key);
}

}  // namespace store_messages

}  // namespace vellum
