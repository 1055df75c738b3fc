#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backup/plan.h"
#include "backup/progress_meter.h"
#include "backup/scanner.h"
#include "text/result.h"
#include "store/model.h"

namespace vellum {

struct PlanOptions {
  // Planning for a run also removes the temporary files that an earlier,
  // killed run left in the backup folders it lists (see is_temp_file_name).
  bool remove_leftovers = false;
  // The deletion guard's limit in percent (0: off); see deletion_guard.h.
  std::uint32_t guard_percent = 0;
  // Also sum up what the task's kept versions hold (for a preview).
  bool measure_versions = false;
  // The run may remove old version folders to make room (kept versions are
  // on): reclaimableBytes is measured and spaceOk counts it. A run measures
  // it only when room is short; a preview (measure_versions) always.
  bool reclaim_versions = false;
  // Where the walk counts the source's folders and files as it meets them.
  PlanCounters* counters = nullptr;
};

inline constexpr const char* kReservedRootName =
    "源文件夹不能命名为 .vellum-versions：该名称保留给旧版本文件夹";
inline constexpr const char* kReservedIndexName = "源路径不能命名为 .vellum-index.sqlite：该名称保留给校验索引";

// Plans one task: which files and folders to create, update or delete in its
// backup, how many bytes that copies and whether the target disk has room.
// Reads metadata only, and writes nothing but the removal of leftovers when
// asked to; holds no lock; safe on any thread.
Result<BackupPlan> build_plan(const BackupTask& task, const std::vector<std::string>& global_excludes,
                              PlanOptions options = {});

// The task-set validation run before a save and before a run: absolute
// paths, resolvable targets, and no two tasks whose backups overlap. A
// task's kept versions count as part of its backup.
Status validate_task_targets(const std::vector<BackupTask>& tasks);

// ---- Path safety. Every check reads the file system afresh and never writes.

// The typed target folder made absolute, its deepest existing part replaced
// by its canonical path (links above the backup root are resolved here,
// once) and the missing rest appended unchanged. Creates nothing.
[[nodiscard]] Result<std::string> resolve_target_dir(std::string_view target_dir);

// A path source must be an absolute path of a real file or folder, not a
// link itself; FIFOs, sockets and devices are refused.
[[nodiscard]] Result<SourceKind> check_source_path(std::string_view source_path);

// Source and target folder may neither be equal nor contain one another
// (compared lower-cased, at component boundaries).
[[nodiscard]] Status check_containment(std::string_view source_path, std::string_view resolved_target);

// The folder or file a task writes to inside its target must not be a link.
[[nodiscard]] Status check_backup_root_link(std::string_view backup_root_path);

// Free bytes of the disk holding the path (or its nearest existing parent).
[[nodiscard]] Result<std::uint64_t> free_space_bytes(std::string_view path);

// Whether one path text contains the other at component boundaries (or they
// are equal). Callers lower-case both first when case must not matter.
bool path_contains(std::string_view outer, std::string_view inner);

// Whether the target (its nearest existing folder) lies on the source's
// file system.
bool on_same_disk(const std::string& source, const std::string& target);

// Free space the planner asks for beyond the bytes it copies.
inline constexpr std::uint64_t kSpaceMargin = 64ull * 1024 * 1024;

// The verdict on free space: nothing to copy is always fine; otherwise the
// bytes plus the margin (saturating) must fit.
bool space_ok(std::uint64_t bytes_to_copy, std::uint64_t free_bytes);

}  // namespace vellum
