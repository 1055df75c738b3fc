#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/messages.h"
#include "backup/versions/version_room.h"
#include "backup/walk/folder_chain.h"
#include "store/model.h"
#include "store/records.h"
#include "text/result.h"

namespace vellum {

// Reading a task's backup and its kept versions: where each restore point
// lies, what it holds, and browsing it. Nothing here follows a link inside
// the backup. Safe on any thread.

// Where one restore point of a task lies on disk.
struct RestorePointPlace {
  std::string target;        // the resolved target folder
  std::string rel;           // the point's folder below `target` ("" for a single file's backup)
  std::string only_name;     // a single file's point: the one entry it holds
  std::string backup_root;   // full path of the backup root (a folder, or a single file)
  std::string versions_dir;  // <target>/.vellum-versions
  std::string source_root;   // where the entries came from: the source folder, or the folder holding the file
};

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

// Pins or unpins the version folder `stamp` of a task: a pinned one is
// never thinned, aged out or removed for room.
[[nodiscard]] Status pin_restore_point(const BackupTask& task, const std::string& stamp, bool pinned);

// Cleans a task's kept versions by hand: those in unpinned folders older
// than `older_than_days` days (all unpinned ones without), only counted
// with dry_run.
[[nodiscard]] Result<PruneOutcome> prune_task_versions(const BackupTask& task,
                                                       std::optional<std::uint32_t> older_than_days, bool dry_run);

// What a source was, seen from its backup when the source itself is gone.
struct SourceShape {
  std::string root_name;
  bool single_file = false;
  std::string source_root;
};
[[nodiscard]] Result<SourceShape> source_shape(const BackupTask& task, const std::string& target);

// The folder of a point at `below` (raw, relative to the point).
std::expected<FolderRef, ReachFailure> reach_in_point(const RestorePointPlace& place, std::string_view below);

}  // namespace vellum
