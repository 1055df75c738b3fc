/*
 * Ties a backup task to its disk through a small JSON marker in the target folder that holds an
 * id. read_target_marker sorts the marker into states. target_state checks the target folder and,
 * when the task's id is not there, searches the mount points with find_marker_elsewhere.
 * require_target_disk, task_where_its_disk_is and open_target_disk build on that verdict. During a
 * run, open_target_disk and target_disk_still_at check the marker through an open folder handle,
 * and also compare the folder's identity with what the path reaches now. bind_target_marker writes
 * the marker for a task that has no id yet.
 */
#include "backup/layout/target_disk.h"

#include <cerrno>

#include "backup/layout/relative_path.h"
#include "backup/messages.h"
#include "platform/file_info.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "store/json.h"
#include "store/time_text.h"
#include "text/utf8.h"

namespace vellum {

namespace {

std::string marker_path(const std::string& dir) { return join_path(dir, kTargetMarkerName); }

bool is_folder(const std::string& path) {
  const auto info = platform::stat_follow(path);
  return info && info->type == platform::FileType::Directory;
}

bool holds_marker(const std::string& dir, const std::string& id) {
  if (!is_folder(dir)) return false;
  const MarkerRead read = read_target_marker(dir);
  // Any state other than Valid, or a marker with another id, gives false.
  return read.marker && read.marker->id == id;
}

// Splits on separators and drops empty components: "/mnt//d/b" gives ["mnt","d","b"].
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    const auto slash = platform::next_separator(path, i);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > i) out.emplace_back(path.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

}  // namespace

std::string target_marker_text(const TargetMarker& marker) {
  Json j = Json::object();
  j["id"] = marker.id;
  j["createdAt"] = marker.created_at;
  // A missing fs_uuid is written as null. Parsing keeps it only when it is a string, so null reads
  // back as nothing.
  j["fsUuid"] = marker.fs_uuid ? Json(*marker.fs_uuid) : Json(nullptr);
  return dump_pretty(j) + "\n";
}

Result<TargetMarker> parse_target_marker(std::string_view text) {
  auto j = parse_json(text);
  if (!j) return fail(j.error());
  if (!j->is_object()) return fail("not an object");
  const auto id = j->find("id");
  // Only id is required; createdAt and fsUuid are kept when they are strings and ignored
  // otherwise.
  if (id == j->end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return fail("no id");
  TargetMarker marker;
  marker.id = id->get<std::string>();
  if (const auto at = j->find("createdAt"); at != j->end() && at->is_string())
    marker.created_at = at->get<std::string>();
  if (const auto uuid = j->find("fsUuid"); uuid != j->end() && uuid->is_string())
    marker.fs_uuid = uuid->get<std::string>();
  return marker;
}

MarkerRead read_target_marker(const std::string& dir) {
  // The error codes map to states: ENOENT means Missing, ELOOP means Link, EFBIG means TooLarge
  // and EINVAL means NotJson. Any other code becomes Unreadable and carries the system's text.
  auto bytes = platform::read_small_file_no_follow(marker_path(dir), kTargetMarkerMaxBytes);
  if (!bytes) {
    const int code = bytes.error().code;
    if (code == ENOENT) return MarkerRead{MarkerState::Missing, std::nullopt, {}};
    if (code == ELOOP) return MarkerRead{MarkerState::Link, std::nullopt, {}};
    if (code == EFBIG) return MarkerRead{MarkerState::TooLarge, std::nullopt, {}};
    if (code == EINVAL) return MarkerRead{MarkerState::NotJson, std::nullopt, {}};
    return MarkerRead{MarkerState::Unreadable, std::nullopt, bytes.error().text()};
  }
  auto marker = parse_target_marker(*bytes);
  // Bad JSON and a missing or empty id are both reported as NotJson.
  if (!marker) return MarkerRead{MarkerState::NotJson, std::nullopt, {}};
  return MarkerRead{MarkerState::Valid, std::move(*marker), {}};
}

std::optional<std::string> find_marker_elsewhere(const std::string& target_dir, const std::string& target_id,
                                                 const std::vector<platform::MountPoint>& mounts) {
  const std::string target = platform::normalize_lexical(target_dir);
  const auto parts = components(target);
  // The shortest trailing part first: a disk mounted at another place keeps
  // the folders below its mount point, and the place is usually shallow.
  // None kept: a target at the disk's own root is found at the mount point.
  for (std::size_t keep = 0; keep <= parts.size(); ++keep) {
    std::string tail;
    // Example: for target "/mnt/b/d" and mount "/media/u", the candidates are "/media/u",
    // "/media/u/d", "/media/u/b/d" and "/media/u/mnt/b/d".
    for (std::size_t i = parts.size() - keep; i < parts.size(); ++i) tail = rel_join(tail, parts[i]);
    for (const auto& mount : mounts) {
      // A root ("/", "E:\") ends in its separator already.
      std::string candidate = tail.empty() ? mount.path : join_path(mount.path, tail);
      // The target path itself is skipped; target_state has already read its marker.
      if (candidate == target) continue;
      // The first match wins, in order of the kept length and then the order of the mounts.
      if (holds_marker(candidate, target_id)) return candidate;
    }
  }
  return std::nullopt;
}

TargetState target_state(const BackupTask& task, const std::optional<std::vector<platform::MountPoint>>& mounts) {
  TargetState state;
  // With no target id, the default state reports the target as present.
  if (!task.target_id) return state;
  if (!is_folder(task.target_dir)) {
    state.marker = MarkerState::NoFolder;
  } else {
    MarkerRead read = read_target_marker(task.target_dir);
    state.marker = read.state;
    state.system_text = std::move(read.system_text);
    // The task's own marker is at the target, so the state stays present with nothing found
    // elsewhere.
    if (read.marker && read.marker->id == *task.target_id) return state;
  }
  // The marker state is kept, so the message can say why the folder did not count.
  state.present = false;
  if (mounts) {
    state.found_at = find_marker_elsewhere(task.target_dir, *task.target_id, *mounts);
  } else if (auto listed = platform::list_mounts()) {
    state.found_at = find_marker_elsewhere(task.target_dir, *task.target_id, *listed);
  }
  return state;
}

bool target_disk_connected(const BackupTask& task) {
  // Unlike target_state, this reads no mount table and never looks elsewhere.
  return task.target_id && holds_marker(task.target_dir, *task.target_id);
}

std::string target_absent_text(const BackupTask& task, const TargetState& state) {
  std::string text = kTargetAbsentText + lossy_text(task.target_dir);
  // Valid (a marker with another id), Missing and NoFolder add no detail to the text.
  switch (state.marker) {
    case MarkerState::NotJson:
      text += kMarkerNotJson;
      break;
    case MarkerState::TooLarge:
      text += kMarkerTooLarge;
      break;
    case MarkerState::Link:
      text += kMarkerIsLink;
      break;
    case MarkerState::Unreadable:
      text += kMarkerUnreadable + state.system_text + kMarkerUnreadableEnd;
      break;
    default:
      break;
  }
  if (state.found_at) text += kTargetMountedAtText + lossy_text(*state.found_at);
  return text;
}

Status require_target_disk(const BackupTask& task) {
  if (!task.target_id) return {};
  const TargetState state = target_state(task);
  if (state.present) return {};
  return fail(target_absent_text(task, state));
}

namespace {

// The marker read through a folder's handle: never a link, never blocking.
bool holds_marker_at(const platform::Folder& folder, const std::string& id) {
  // A folder entry, or a file larger than the limit, is refused before any byte is read.
  auto file = folder.open_source_entry(kTargetMarkerName);
  if (!file || file->is_directory || file->size > kTargetMarkerMaxBytes) return false;
  auto bytes = platform::read_all(file->file.get());
  // The size is checked again after reading, because the bytes read can differ from the size seen
  // when the file was opened.
  if (!bytes || bytes->size() > kTargetMarkerMaxBytes) return false;
  auto marker = parse_target_marker(*bytes);
  return marker && marker->id == id;
}

}  // namespace

Result<FolderRef> open_target_disk(const BackupTask& task, const std::string& resolved) {
  if (task.target_id) {
    if (auto opened = platform::Folder::open(resolved, true); opened && holds_marker_at(*opened, *task.target_id)) {
      return std::make_shared<const platform::Folder>(std::move(*opened));
    }
  }
  // On any failure, the message comes from a fresh, path-based target_state, including its search
  // of the mount points.
  return fail(target_absent_text(task, target_state(task)));
}

bool target_disk_still_at(const BackupTask& task, const std::string& resolved, const platform::Folder& folder) {
  // Both the held handle and the path must still hold the task's marker before their identities
  // are compared.
  if (!task.target_id || !holds_marker_at(folder, *task.target_id) || !target_disk_connected(task)) return false;
  const auto at_path = platform::stat_follow(resolved);
  const auto held = folder.stat_entry(".");
  // Where the system cannot name the held folder itself, the marker at the path decides.
  if (!held) return true;
  // The path must reach the same device and inode as the held folder; if the path cannot be
  // stat'd, the answer is false.
  return at_path && at_path->device == held->device && at_path->inode == held->inode;
}

Result<BackupTask> task_where_its_disk_is(BackupTask task) {
  if (!task.target_id) return task;
  const TargetState state = target_state(task);
  if (state.present) return task;
  if (!state.found_at) return fail(target_absent_text(task, state));
  // Only the target folder changes; the rest of the task is returned unchanged.
  task.target_dir = *state.found_at;
  return task;
}

Result<std::optional<std::string>> bind_target_marker(const std::string& target_dir) {
  // A missing folder gives an empty result, not a failure.
  if (!is_folder(target_dir)) return std::optional<std::string>{};
  MarkerRead read = read_target_marker(target_dir);
  if (read.marker) return std::optional<std::string>(read.marker->id);
  // A marker that is there but unusable is left untouched, and no id is returned.
  if (read.state != MarkerState::Missing) return std::optional<std::string>{};
  TargetMarker marker{platform::uuid_v4(), now_rfc3339_local(), platform::file_system_uuid(target_dir)};
  // The create is exclusive, so an existing marker is never overwritten, even one written by a
  // concurrent run.
  if (auto made = platform::create_file_exclusive(marker_path(target_dir), target_marker_text(marker)); !made) {
    // Another run wrote one meanwhile: that one counts.
    if (made.error().code == EEXIST) {
      read = read_target_marker(target_dir);
      if (read.marker) return std::optional<std::string>(read.marker->id);
      // The marker written by the other run is unusable, so no id is returned.
      return std::optional<std::string>{};
    }
    return fail(kMarkerWriteFailed + made.error().text());
  }
  return std::optional<std::string>(marker.id);
}

}  // namespace vellum
