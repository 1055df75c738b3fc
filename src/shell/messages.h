#pragma once

#include <string>
#include <string_view>

namespace vellum::shell_messages {

// The user's texts of the desktop program: its window's dialogs, the tray,
// notifications and what it tells the terminal when it cannot start.

inline constexpr const char* kWindowTitle = "Vellum Backup";
inline constexpr const char* kShowWindow = "显示主窗口";
inline constexpr const char* kQuit = "退出";
inline constexpr const char* kCancel = "取消";
inline constexpr const char* kOk = "确定";
inline constexpr const char* kChoose = "选择";
inline constexpr const char* kChooseFolder = "选择文件夹";
inline constexpr const char* kChooseFile = "选择文件";
inline constexpr const char* kSeeResult = "查看结果";
inline constexpr const char* kBackupQuestion = "备份进行中，退出将取消本次备份。确定退出？";
inline constexpr const char* kRestoreQuestion = "恢复进行中，退出将取消本次恢复。确定退出？";
inline constexpr const char* kCannotOpenLink = "无法打开链接：";
inline constexpr const char* kCannotOpenFolder = "无法打开文件夹：";

inline constexpr const char* kTrayIconNotWritten = "cannot write the tray icon";
inline constexpr const char* kTrayIconNotMade = "cannot create the tray icon";
inline constexpr const char* kNoDisplay = "vellum-backup: cannot open the display\n";
inline constexpr const char* kCommandLineRunOwns =
    "vellum-backup: another process has the data folder open; the window is its client until it ends\n";
// A failure told on the terminal: the program's name, then the text.
inline constexpr const char* kTerminalError = "vellum-backup: %s\n";

inline std::string unknown_request_type(std::string_view type) {
  return "invalid request: unknown type `" + std::string(type) + "`";
}
inline std::string unknown_host_call(std::string_view name) { return "unknown host call `" + std::string(name) + "`"; }

}  // namespace vellum::shell_messages
