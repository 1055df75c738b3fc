#pragma once

namespace vellum {

// What the backup layer tells its users, each followed by what it concerns.

// A folder that could not be listed: its path, ": " and the system's reason.
inline constexpr const char* kScanFolderFailedText = "扫描目录失败: ";
// An entry whose metadata could not be read: its path, ": " and the reason.
inline constexpr const char* kReadEntryFailedText = "读取文件信息失败 ";

}  // namespace vellum
