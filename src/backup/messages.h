#pragma once

namespace vellum {

// The texts the backup layer shows its users (in errors, logs and
// summaries), in one place. A text that ends in ": " or " " is followed
// by a path or the system's words.

// How a run reports a link met on its way to an item, followed by the
// link's path.
inline constexpr const char* kTargetLinkText = "目标路径含符号链接或目录联接: ";
inline constexpr const char* kSourceLinkText = "源路径含符号链接或目录联接: ";
inline constexpr const char* kRestorePointMissing = "恢复点不存在";
inline constexpr const char* kRestorePathInvalid = "路径无效: ";
inline constexpr const char* kRestorePathMissing = "路径不存在: ";
inline constexpr const char* kRestoreNotFolder = "不是文件夹: ";
inline constexpr const char* kRestoreNothingChosen = "未选择要恢复的项目";
inline constexpr const char* kRestoreDestinationRelative = "恢复目标必须填写绝对路径";
inline constexpr const char* kRestoreDestinationInBackup = "恢复目标不能位于任务的备份目录或版本目录中";
inline constexpr const char* kBackupLinkText = "备份路径含符号链接或目录联接: ";
inline constexpr const char* kDestinationLinkText = "恢复目标路径含符号链接或目录联接: ";
// A source that changed while it was copied, twice in a row.
inline constexpr const char* kSourceChangedText = "源文件在复制过程中被修改: ";
// A copy whose bytes, read back from the disk, were not those written.
inline constexpr const char* kWriteCheckFailedText = "写入校验失败: ";
inline constexpr const char* kTargetAbsentText = "备份磁盘未连接或不是此任务的磁盘: ";
inline constexpr const char* kTargetMountedAtText = "，该磁盘现在挂载于 ";
inline constexpr const char* kRepairLostText = "无法修复: ";
inline constexpr const char* kRepairLostReason = "，源文件已改变";
inline constexpr const char* kRestoreCheckFailedText = "恢复的文件校验失败: ";
inline constexpr const char* kPortionInvalid = "校验范围应为 k/n（1 ≤ k ≤ n ≤ 1000）";
inline constexpr const char* kReservedRootName = "源文件夹不能命名为 .vellum-versions：该名称保留给旧版本文件夹";
inline constexpr const char* kReservedIndexName = "源路径不能命名为 .vellum-index.sqlite：该名称保留给校验索引";
inline constexpr const char* kSourceMustBeReal = "源路径必须为真实文件或目录的绝对路径，不能是符号链接或目录联接";

// A folder could not be made: path, then the system's text.
inline constexpr const char* kMakeFolderFailed = "创建目录失败 ";

// A plan item that should have a source has none.
inline constexpr const char* kSourceMissingText = "缺少源路径: ";

// A folder's owner, attributes or ACLs could not be copied.
inline constexpr const char* kCopyMetadataFailed = "复制属性失败 ";

// A file could not be copied: source -> target, then why.
inline constexpr const char* kCopyFailed = "复制失败 ";

// An entry of the backup could not be deleted.
inline constexpr const char* kDeleteFailed = "删除失败 ";

// The target lacks room: "need about X, free Y".
inline constexpr const char* kNoRoomNeed = "目标磁盘空间不足：需要约 ";
inline constexpr const char* kNoRoomFree = "，可用 ";

// The task's target folder could not be made.
inline constexpr const char* kMakeTargetFailed = "无法创建目标目录: ";

// The checksum index could not be written.
inline constexpr const char* kIndexWriteFailed = "写入校验索引失败: ";

// A broken checksum index that could not be moved out of the way.
inline constexpr const char* kIndexBrokenUnmovable = "校验索引已损坏，且无法移开 ";

// The checksum index could not be opened.
inline constexpr const char* kIndexOpenFailed = "无法打开校验索引 ";

// The folder an entry goes into could not be made.
inline constexpr const char* kMakeParentFailed = "创建父目录失败 ";

// A mirror run that held its deletions back because an item failed, around their number.
inline constexpr const char* kDeletionsHeldStart = "因有项目失败，本次未执行 ";
inline constexpr const char* kDeletionsHeldEnd = " 项删除";

// Source entries left out for their kind, told once per run around their number.
inline constexpr const char* kSkippedSpecialStart = "已跳过 ";
inline constexpr const char* kSkippedSpecialEnd = " 个特殊文件（管道、套接字或设备）";
inline constexpr const char* kSkippedLinksStart = "已跳过 ";
inline constexpr const char* kSkippedLinksEnd = " 个符号链接或目录联接（链接本身未备份）";

// The deletion guard's text, in parts around its numbers.
inline constexpr const char* kGuardTrippedDeletions = "删除保护已触发：本次将删除备份中 ";
inline constexpr const char* kGuardTrippedOf = " 项（共 ";
inline constexpr const char* kGuardTrippedShare = " 项，占 ";
inline constexpr const char* kGuardTrippedLimit = "%，上限 ";
inline constexpr const char* kGuardTrippedEnd = "%），已跳过全部删除；确认无误后可允许删除并重新运行";

// Path checks.
inline constexpr const char* kSourceNotAbsolute = "源路径必须填写绝对路径";

// Two tasks whose backups overlap: first name, second name.
inline constexpr const char* kOverlapFirst = "任务「";
inline constexpr const char* kOverlapSecond = "」和「";
inline constexpr const char* kOverlapEnd = "」的目标备份目录重叠，请分别选择不同的目标目录";

// What the target disk did not take.
inline constexpr const char* kSkippedXattrs = "目标磁盘不支持扩展属性，已跳过";
inline constexpr const char* kSkippedAcls = "目标磁盘不支持访问控制列表，已跳过";
inline constexpr const char* kSkippedOwners = "目标磁盘不支持文件所有者，已跳过";
inline constexpr const char* kSkippedHardLinks = "目标磁盘不支持硬链接，已跳过";
inline constexpr const char* kTargetNotAbsolute = "目标目录必须填写绝对路径";
inline constexpr const char* kTargetNotFolder = "目标路径不是目录";
inline constexpr const char* kTargetResolveFailed = "解析目标目录失败: ";
inline constexpr const char* kTargetReadFailed = "读取目标路径失败: ";
inline constexpr const char* kSourceMissing = "源路径不存在: ";
inline constexpr const char* kSourceUnsupported = "不支持的源路径: ";
inline constexpr const char* kSourceResolveFailed = "解析源路径失败: ";
inline constexpr const char* kSourceTargetNested = "源路径和目标目录不能相同或互相包含";
inline constexpr const char* kBackupRootIsLink = "目标备份目录不能是符号链接或目录联接: ";
inline constexpr const char* kTargetDiskUnknown = "无法确定目标磁盘";
inline constexpr const char* kFreeSpaceFailed = "读取磁盘空间失败: ";

// Restore.
inline constexpr const char* kRestoreSkippedSpecial = "备份中的链接或特殊文件未恢复: ";
inline constexpr const char* kRestoreReadDestinationFailed = "读取恢复目标失败 ";
inline constexpr const char* kRestoreCopyFailed = "恢复失败 ";
inline constexpr const char* kRestoreKeepFailed = "移入版本目录失败 ";
inline constexpr const char* kRestoreMetadataFailed = "恢复属性失败 ";
inline constexpr const char* kRestoreReadBackupFailed = "读取备份失败 ";
inline constexpr const char* kRestoreMakeDestinationFailed = "无法创建恢复目标目录: ";

// Scanning.
inline constexpr const char* kScanFolderFailed = "扫描目录失败: ";
inline constexpr const char* kReadFileInfoFailed = "读取文件信息失败 ";
inline constexpr const char* kReadFileFailed = "读取文件失败 ";
inline constexpr const char* kNotAFile = "不是文件: ";
inline constexpr const char* kDesktopNotFound = "无法定位当前用户桌面路径";
inline constexpr const char* kDesktopReadFailed = "读取桌面失败: ";
inline constexpr const char* kDesktopItemReadFailed = "读取桌面项目失败: ";

// The target disk's marker.
inline constexpr const char* kMarkerNotJson = "（标记文件 .vellum-target 不是有效的 JSON）";
inline constexpr const char* kMarkerTooLarge = "（标记文件 .vellum-target 超过 64 KiB）";
inline constexpr const char* kMarkerIsLink = "（标记文件 .vellum-target 是链接，未跟随）";
inline constexpr const char* kMarkerUnreadable = "（无法读取标记文件 .vellum-target: ";
inline constexpr const char* kMarkerUnreadableEnd = "）";
inline constexpr const char* kMarkerWriteFailed = "无法写入备份磁盘标记: ";

// Verifying.
inline constexpr const char* kReadFailed = "读取失败 ";
inline constexpr const char* kRepairNoRow = "，校验索引中没有该文件的记录";
inline constexpr const char* kVerifyMissing = "校验发现缺失的文件: ";
inline constexpr const char* kVerifyReadFailed = "校验读取失败 ";
inline constexpr const char* kVerifyDamaged = "校验发现损坏的文件: ";

// Kept versions.
inline constexpr const char* kPruneFailed = "清理旧版本失败 ";
inline constexpr const char* kKeepVersionFailed = "保留旧版本失败 ";
inline constexpr const char* kPinFailed = "保留此版本失败: ";
inline constexpr const char* kLastCopiesHeld =
    "为腾出空间需删除已删除文件的最后副本，本次运行已暂停，确认后可重新运行：";

}  // namespace vellum
