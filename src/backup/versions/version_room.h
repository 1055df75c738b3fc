#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/versions/version_thinning.h"
#include "store/records.h"

namespace vellum {

// Kept versions give way to new backups: when a run lacks room on its
// target disk, kept entries under <target>/.vellum-versions go, one by one
// and across every backup kept there, in order of worth:
//   1. versions a newer one of the same path and day supersedes (thinning
//      gives these up first),
//   2. other versions of paths the backup still holds, and older versions
//      of deleted files,
//   3. the last copies of files deleted from the source,
// oldest first within each class. Pinned folders never give way. A run's
// own version folder is made after the room is, so it always stays.

// One kept entry that may be removed for room.
struct RoomCandidate {
  KeptEntry entry;
  int worth = 2;  // the class above
  [[nodiscard]] bool last_copy() const { return worth == 3; }
};

// The entries that may go, in the order they go.
std::vector<RoomCandidate> room_candidates(const std::string& target);

// What removing all of them could free.
std::uint64_t reclaimable_bytes(const std::string& target);

// What a run would remove to make its room: nothing when it has room
// already, or when even all of them could not make it.
ReclaimPlan plan_reclaim(const std::string& target, std::uint64_t bytes_to_copy, std::uint64_t free_bytes);

// The user's line for what would go: "将删除 N 个旧版本文件（X）", then
// "，其中 M 个是已删除文件的最后副本（Y）" when M > 0.
std::string reclaim_text(std::uint64_t files, std::uint64_t bytes, std::uint64_t last_copies,
                         std::uint64_t last_copies_bytes);

// Bytes in the pinned version folders on the target.
std::uint64_t pinned_bytes(const std::string& target);

struct RoomMade {
  std::uint64_t free_bytes = 0;            // measured after the last removal
  std::uint64_t removed = 0;               // version folders emptied and removed
  std::uint64_t removed_bytes = 0;         // what the removed entries held
  std::uint64_t files = 0;                 // kept entries removed
  std::uint64_t last_copies = 0;           // of them, last copies of deleted files
  std::vector<std::string> removed_paths;  // of each entry removed, as text
  std::vector<std::string> errors;         // at most one per version folder
};

// Removes kept entries in order of worth until bytes_to_copy and the
// planner's margin fit in the free space, which is measured again after
// every removal (a file system may hand space back late). An entry that
// cannot go is reported with its folder and the next one is tried. Nothing
// is removed when even all of them could not make the room.
RoomMade make_room(const std::string& target, std::uint64_t bytes_to_copy, std::uint64_t free_bytes);

// What cleaning a backup's versions by hand removed, or would remove.
struct PruneOutcome {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t last_copies = 0;  // last copies of files deleted from the source
  std::uint64_t last_copies_bytes = 0;
  std::vector<std::string> removed_paths;
  std::vector<std::string> errors;  // at most one per version folder
};

// Removes the kept entries of one backup in unpinned folders older than
// `older_than_days` days before `now` (all of them without a number);
// with dry_run it only counts them.
PruneOutcome prune_versions(const std::string& target, const std::string& root_name,
                            std::optional<std::uint32_t> older_than_days, bool dry_run, platform::WallTime now);

}  // namespace vellum
