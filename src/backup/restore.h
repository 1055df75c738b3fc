#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/cancel_flag.h"
#include "backup/run_observer.h"
#include "text/result.h"
#include "store/model.h"
#include "store/records.h"

namespace vellum {

// The way back: reading a task's backup and its kept versions, and copying
// entries of them to a folder. Nothing here follows a link inside the
// backup or below the destination, and nothing writes outside the
// destination. Safe on any thread; a restore runs on its run's worker.

inline constexpr const char* kRestorePointMissing = "恢复点不存在";
inline constexpr const char* kRestorePathInvalid = "路径无效: ";
inline constexpr const char* kRestorePathMissing = "路径不存在: ";
inline constexpr const char* kRestoreNotFolder = "不是文件夹: ";
inline constexpr const char* kRestoreNothingChosen = "未选择要恢复的项目";
inline constexpr const char* kRestoreDestinationRelative = "恢复目标必须填写绝对路径";
inline constexpr const char* kRestoreDestinationInBackup = "恢复目标不能位于任务的备份目录或版本目录中";
inline constexpr const char* kBackupLinkText = "备份路径含符号链接或目录联接: ";
inline constexpr const char* kDestinationLinkText = "恢复目标路径含符号链接或目录联接: ";

// Where one restore point of a task lies on disk.
struct RestorePointPlace {
  std::string target;        // the resolved target folder
  std::string rel;           // the point's folder below `target` ("" for a single file's backup)
  std::string only_name;     // a single file's point: the one entry it holds
  std::string backup_root;   // full path of the backup root (a folder, or a single file)
  std::string versions_dir;  // <target>/.vellum-versions
  std::string source_root;   // where the entries came from: the source folder, or the folder holding the file
};

// Whether a name has the form of a version folder, "YYYYmmdd_HHMMSS".
bool is_version_name(std::string_view name);

// The point of `version` (none: the backup itself). The source need not
// exist any more: when it is gone, the backup tells a file from a folder.
[[nodiscard]] Result<RestorePointPlace> locate_restore_point(const BackupTask& task,
                                                             const std::optional<std::string>& version);

// The non-empty components of a path relative to a restore point ("." steps
// dropped); refuses "..", an absolute path and a NUL byte.
[[nodiscard]] Result<std::vector<std::string>> restore_path_parts(std::string_view path);

// The backup first, then the version folders, newest first.
[[nodiscard]] Result<std::vector<RestorePoint>> list_restore_points(const BackupTask& task);

// The entries of one folder of a point, folders first, then by name. Links
// and special files are left out; a link on the way refuses the path.
[[nodiscard]] Result<std::vector<BrowseEntry>> browse_restore_point(const BackupTask& task,
                                                                    const std::optional<std::string>& version,
                                                                    std::string_view path);

struct RestoreRequest {
  BackupTask task;
  std::optional<std::string> version;
  std::vector<std::string> paths;          // relative to the point; "" is all of it
  std::optional<std::string> destination;  // none: where the entries came from
  bool overwrite = false;
  // Every configured task: what is replaced inside one's source is kept
  // among that task's versions (see execute_restore).
  std::vector<BackupTask> tasks;
};

// Copies the chosen entries into the destination through temporary files,
// with their times and permission bits, never replacing anything unless
// asked to. With `overwrite` what is replaced is kept first: inside the
// source of the request's task (or of another task) it is copied among that
// task's versions on its backup disk, as a version folder named like a
// run's that list_restore_points lists, and the source gains no folder;
// anywhere else it is moved to
// <destination>/.vellum-versions/restore-<start>/<path>. Fails only for a
// request that must not start (bad path, version or destination); every
// other outcome is in the summary (its log_path left empty).
[[nodiscard]] Result<RestoreSummary> execute_restore(const RestoreRequest& request, const CancelFlag& cancel,
                                                     RunObserver& observer);

}  // namespace vellum
