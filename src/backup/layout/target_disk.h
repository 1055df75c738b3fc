#pragma once

// layout/: where a backup lies.
//   task's target folder -> resolved target (made absolute, canonical up to
//   its deepest existing part) -> its disk, proved by the .vellum-target
//   marker (or found mounted elsewhere) -> the backup root below it, the
//   versions folder and the checksum index beside it; path_safety checks
//   every path on the way (relative, links, containment, overlaps).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/messages.h"
#include "backup/walk/folder_chain.h"
#include "platform/mounts.h"
#include "store/model.h"
#include "text/result.h"

namespace vellum {

// A backup is tied to its disk by a marker file in the target folder. A
// task that knows its marker's id never writes where the marker is not:
// an unmounted disk leaves an empty mount point (or none) on the system
// disk, and a backup written there would fill that disk and be hidden once
// the real one is mounted again.

inline constexpr const char* kTargetMarkerName = ".vellum-target";
inline constexpr std::size_t kTargetMarkerMaxBytes = std::size_t{64} * 1024;

struct TargetMarker {
  std::string id;
  std::string created_at;
  std::optional<std::string> fs_uuid;
};

// What a target folder's marker turned out to be.
enum class MarkerState {
  Valid,
  NoFolder,    // the target folder is not there (or not a folder)
  Missing,     // the folder holds no marker
  NotJson,     // unreadable as a marker: treated as another disk's
  TooLarge,    // over kTargetMarkerMaxBytes, not read
  Link,        // a link, never followed
  Unreadable,  // the system refused to read it
};

struct MarkerRead {
  MarkerState state = MarkerState::Missing;
  std::optional<TargetMarker> marker;  // only when Valid
  std::string system_text;             // only when Unreadable
};

// The marker's JSON text, and reading it back (strict: an object with a
// non-empty string `id`).
std::string target_marker_text(const TargetMarker& marker);
[[nodiscard]] Result<TargetMarker> parse_target_marker(std::string_view text);

// Reads `<dir>/.vellum-target` without following links. Reads only.
MarkerRead read_target_marker(const std::string& dir);

// What a task's target folder holds now, for a task with a target id.
struct TargetState {
  bool present = true;  // no target id, or the folder holds the task's marker
  MarkerState marker = MarkerState::Valid;
  std::string system_text;
  // Where a mounted file system holds the task's marker, when not at the
  // target folder: the folder to back up to instead.
  std::optional<std::string> found_at;
};

// Looks at the task's target folder and, when the marker is not there,
// for the marker on the mounted file systems: at each mount point joined
// with every trailing part of the target path (a disk mounted elsewhere
// keeps its folders). Reads only. `mounts` nothing: read /proc/self/mountinfo.
TargetState target_state(const BackupTask& task,
                         const std::optional<std::vector<platform::MountPoint>>& mounts = std::nullopt);

// The folder of a mounted file system that holds the marker with this id,
// other than `target_dir` itself.
std::optional<std::string> find_marker_elsewhere(const std::string& target_dir, const std::string& target_id,
                                                 const std::vector<platform::MountPoint>& mounts);

// The quick answer for a task with a target id: its marker is at its target
// folder. One small read, no look through the mount table.
bool target_disk_connected(const BackupTask& task);

// The user's text for a task whose disk is not there.
std::string target_absent_text(const BackupTask& task, const TargetState& state);

// Refuses a task with a target id whose marker is not at its target folder.
[[nodiscard]] Status require_target_disk(const BackupTask& task);

// For a run of a task tied to its disk: its target folder (`resolved`, the
// target made canonical) opened, once the marker is found through that very
// handle. What is written below the handle lands on that disk even when the
// path comes to lead elsewhere (the disk unmounted, another one mounted
// there). Refuses, like require_target_disk, a folder without the marker.
[[nodiscard]] Result<FolderRef> open_target_disk(const BackupTask& task, const std::string& resolved);

// Whether the task's target path still leads to that folder, holding the
// task's marker: a disk gone during a run is not written to through its path.
bool target_disk_still_at(const BackupTask& task, const std::string& resolved, const platform::Folder& folder);

// The task as reading its backups sees it: its target folder moved to where
// its disk is mounted now. Refuses, like require_target_disk, a task whose
// disk is nowhere.
[[nodiscard]] Result<BackupTask> task_where_its_disk_is(BackupTask task);

// For a run of a task without a target id whose target folder exists: the
// id of the marker there, written first when there is none. Nothing when
// the folder is missing or its marker is unusable (which is left alone).
// Fails with the system's text when the marker cannot be written.
[[nodiscard]] Result<std::optional<std::string>> bind_target_marker(const std::string& target_dir);

}  // namespace vellum
