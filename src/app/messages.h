/*
 * Holds the user-facing texts of the application layer, as constants and as small builders that
 * splice names, counts, reasons and statuses between fixed pieces. Every request error goes
 * through invalid_request(), which puts the same prefix before its reason.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellum::app_messages {

// The user's texts of the application layer: its commands, the wire both
// bridges read requests from, the owner of the data folder and the
// desktop facilities (autostart, links, the tray's titles and alerts).

inline constexpr const char* kNoSuchTask = "任务不存在";
inline constexpr const char* kContinuousNeedsFolder = "实时备份只适用于文件夹";
inline std::string continuous_not_watched(const std::string& reason) { return "实时备份不可用：" + reason; }
inline constexpr const char* kExpectedBoolean = "invalid type: expected a boolean";
inline constexpr const char* kVersionRemovedForRoom = "为腾出空间删除旧版本: ";
inline constexpr const char* kVersionThinned = "按保留规则删除旧版本: ";
inline constexpr const char* kVersionPruned = "手动清理旧版本: ";
// An entry an exclusion rule left out, then the rule; and the count of those not named.
inline constexpr const char* kExcludedEntry = "已排除: ";
inline constexpr const char* kExcludedByRule = "（规则 ";
inline constexpr const char* kExcludedByRuleEnd = "）";
// The count of unnamed entries goes between these two pieces.
inline constexpr const char* kExcludedMoreStart = "另有 ";
inline constexpr const char* kExcludedMoreEnd = " 项已排除，未逐一列出";
inline constexpr const char* kInternalError = "internal error";
// Ends with ": " so the thread error's own text can be appended directly, as CommandRunner::invoke
// does.
inline constexpr const char* kNoCommandThread = "cannot start a command thread: ";

inline constexpr const char* kAutostartNoConfigFolder = "无法设置开机启动：找不到用户配置目录";
inline constexpr const char* kAutostartUnsupportedPath = "无法设置开机启动：程序路径无法写入启动项";
inline constexpr const char* kLinkRefused = "只能打开 http、https、mailto 或 tel 链接";

inline constexpr const char* kOwnerEnded = "the process that had the data folder open has ended";

inline constexpr const char* kTrayTitle = "Vellum Backup";
inline constexpr const char* kRunFailedTitle = "Vellum Backup 备份失败";
inline constexpr const char* kRunPartialTitle = "Vellum Backup 备份部分成功";

// Prints the count in decimal inside a parenthesised note after kTrayTitle; a stale of 3 puts "3"
// into that note.
inline std::string stale_tray_title(std::size_t stale) {
  return std::string(kTrayTitle) + "（" + std::to_string(stale) + " 个任务备份已过期）";
}
// The percent is printed as given, with no clamping: 105 shows as 105.
inline std::string running_title(const std::string& title, int percent) {
  return title + " · 备份中 " + std::to_string(percent) + "%";
}
// An empty first_error selects the generic text naming only the task; otherwise the error follows
// the task name.
inline std::string run_alert_body(const std::string& task_name, const std::string& first_error) {
  return first_error.empty() ? "任务「" + task_name + "」未能完成，点击查看结果。"
                             : "任务「" + task_name + "」：" + first_error;
}

// Name "foo" gives "unknown command `foo`".
inline std::string unknown_command(std::string_view name) { return "unknown command `" + std::string(name) + "`"; }
// What "bad alloc" gives "internal error: bad alloc".
inline std::string internal_error(std::string_view what) {
  return std::string(kInternalError) + ": " + std::string(what);
}
// Command "run_tasks" with mode "fast" gives "invalid args `progress` for command `run_tasks`:
// unknown variant `fast`, expected `every` or `coalesced`".
inline std::string unknown_progress_mode(std::string_view command, std::string_view mode) {
  return "invalid args `progress` for command `" + std::string(command) + "`: unknown variant `" + std::string(mode) +
         "`, expected `every` or `coalesced`";
}

// Trigger "manual" gives "... unknown variant `manual`, expected one of `user`, `scheduled`,
// `connected`".
inline std::string unknown_run_trigger(std::string_view trigger) {
  return "invalid args `trigger` for command `run_tasks`: unknown variant `" + std::string(trigger) +
         "`, expected one of `user`, `scheduled`, `connected`";
}

// A request that cannot be read.
inline std::string invalid_request(std::string_view why) { return "invalid request: " + std::string(why); }
// These reasons are passed to invalid_request(), so they appear after its prefix.
inline constexpr const char* kNotAnObject = "expected a JSON object";
inline constexpr const char* kNoNumericId = "missing numeric `id`";
inline constexpr const char* kArgsNotAnObject = "`args` must be an object";
inline std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }
inline std::string missing_string(std::string_view name) { return "missing string `" + std::string(name) + "`"; }

// The owner of the data folder.
inline std::string socket_path_too_long(std::string_view path) { return "socket path too long: " + std::string(path); }
// Path "/d/lock" with why "busy" gives "cannot lock /d/lock: busy".
inline std::string cannot_lock(std::string_view path, std::string_view why) {
  return "cannot lock " + std::string(path) + ": " + std::string(why);
}
inline std::string owner_does_not_answer(std::string_view data_dir) {
  return "another process has the data folder " + std::string(data_dir) + " open and does not answer";
}

// The commands a task runs before and after its backup, in the run log.
inline constexpr const char* kBeforeRunLine = "运行前命令: ";
inline constexpr const char* kBeforeRunOutput = "运行前命令输出: ";
inline constexpr const char* kBeforeRunEnd = "运行前命令结束: ";
inline constexpr const char* kAfterRunLine = "运行后命令: ";
inline constexpr const char* kAfterRunOutput = "运行后命令输出: ";
inline constexpr const char* kAfterRunEnd = "运行后命令结束: ";
inline constexpr const char* kHookCancelled = "已取消";
inline std::string hook_exit_status(int code) { return "退出码 " + std::to_string(code); }
inline std::string hook_signal(int signal) { return "被信号 " + std::to_string(signal) + " 终止"; }
inline std::string hook_timed_out(long long seconds) { return "超时（" + std::to_string(seconds) + " 秒）"; }
inline std::string hook_not_started(std::string_view why) { return "无法启动: " + std::string(why); }
// `bytes` is the output limit, printed in decimal.
inline std::string hook_output_cut(std::size_t bytes) {
  return "（输出超过 " + std::to_string(bytes) + " 字节，其余未记录）";
}
// The task is skipped; nothing is copied.
inline std::string before_run_failed(std::string_view status) { return "运行前命令失败: " + std::string(status); }
inline std::string after_run_failed(std::string_view status) { return "运行后命令失败: " + std::string(status); }

}  // namespace vellum::app_messages
