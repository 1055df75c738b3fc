#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellum {

// Kept versions give way to new backups: when a run lacks room on its
// target disk, whole version folders under <target>/.vellum-versions go,
// oldest first across every backup kept there, but never the newest folder
// of a backup, so the last state before each backup's latest run stays.

// One version folder that may be removed for room.
struct VersionFolder {
  std::string root_name;  // the backup it belongs to
  std::string stamp;      // its name: the run (or restore) that filled it
  std::uint64_t bytes = 0;
};

// The version folders that may go, oldest first (equal stamps by backup
// name); the newest of each backup is never among them.
std::vector<VersionFolder> removable_version_folders(const std::string& target);

// What removing all of them could free.
std::uint64_t reclaimable_bytes(const std::string& target);

struct RoomMade {
  std::uint64_t free_bytes = 0;            // measured after the last removal
  std::uint64_t removed = 0;               // folders removed whole
  std::uint64_t removed_bytes = 0;         // what those held
  std::vector<std::string> removed_paths;  // their paths, as text
  std::vector<std::string> errors;         // one per folder that could not go whole
};

// Removes version folders, oldest first, until bytes_to_copy and the
// planner's margin fit in the free space, which is measured again after
// every removal (a file system may hand space back late). A folder that
// cannot be removed whole is reported and the next one is tried. Nothing is
// removed when even all of them could not make the room.
RoomMade make_room(const std::string& target, std::uint64_t bytes_to_copy, std::uint64_t free_bytes);

}  // namespace vellum
