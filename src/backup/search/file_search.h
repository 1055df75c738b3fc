#pragma once

// search/: finding a file in every version.
//   the query (a glob or a part of a path) -> name_match folds case the
//   way names compare -> file_search asks the checksum index (or walks a
//   backup the index does not cover) for the current backup and every
//   kept version, grouped by file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/search/name_match.h"
#include "store/model.h"
#include "text/result.h"

namespace vellum {

// Finding files in a task's backup and in every version kept of it. The
// checksum index on the backup disk names the candidates where it has rows
// for the backup; a backup without any is walked. Either way each file's
// copies are then looked at on the disk, so a row whose file is gone since
// (a pruned version) is never answered. Reads only; safe on any thread.

struct FileVersion {
  std::optional<std::string> stamp;  // none: the backup itself
  std::uint64_t modified = 0;        // whole seconds since 1970
  std::uint64_t size = 0;
  bool same_as_current = false;  // equal content to the backup's copy (by checksum where both have one)
  bool pinned = false;
};

struct FoundFile {
  std::string task_id;
  std::string task_name;
  std::string path;                   // below the backup root, as restore takes it
  bool deleted = false;               // the source no longer has it
  std::vector<FileVersion> versions;  // the backup's copy first, then newest first
};

struct TaskFinds {
  std::vector<FoundFile> files;  // by path
  bool truncated = false;        // more files matched than `limit`
};

// The files of the task's backup and versions that answer the query, at
// most `limit` of them. The caller has checked that the task's disk is there.
[[nodiscard]] Result<TaskFinds> find_in_task(const BackupTask& task, const FileQuery& query, std::size_t limit);

// The copies of one file (a path below the backup root); fails with the
// restore texts for a bad path or one that no copy has.
[[nodiscard]] Result<FoundFile> versions_of_file(const BackupTask& task, std::string_view path);

// The folder on the backup disk that holds one copy of a file (`stamp`
// none: the backup's), for a file manager to show; fails as restore does
// for a bad path, and when that copy is not there.
[[nodiscard]] Result<std::string> folder_of_copy(const BackupTask& task, std::string_view path,
                                                 const std::optional<std::string>& stamp);

}  // namespace vellum
