#pragma once

// versions/: what a run replaces or deletes is kept, not lost.
//   the old entry is moved (a rename on the same disk) into
//   .vellum-versions/<root>/<stamp>/ -> version_thinning keeps all recent
//   versions, one a day, then one a week -> version_room frees room in
//   order of worth when a run lacks it; pins keep a version for good.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/cancel_flag.h"
#include "backup/walk/folder_chain.h"
#include "platform/clock.h"
#include "platform/folder.h"
#include "store/model.h"

namespace vellum {

// Kept versions: what a run overwrites or deletes in a backup is first
// moved, by a rename on the same disk, to
//   <target>/.vellum-versions/<backup root name>/<run start>/<path below the root>
// (a file root keeps its own name below <run start>). The folder sits beside
// the backups, never inside one, so no backup walk ever meets it.
inline constexpr const char* kVersionsFolder = ".vellum-versions";

// Whether a name has the form of a version folder, "YYYYmmdd_HHMMSS".
bool is_version_name(std::string_view name);

// The local time a version folder's name names; nothing for another name.
std::optional<platform::WallTime> version_stamp_time(std::string_view name);

// The run start as a version folder's name: local time, %Y%m%d_%H%M%S.
std::string version_stamp(platform::WallTime start);

// The stamp for a new version folder of one backup started at `now`: the
// run's start, or one second past the backup's newest version folder when
// that is not older (two runs within one second must not share a folder,
// and the newest must stay the last by name).
std::string next_version_stamp(const std::string& target, const std::string& root_name, platform::WallTime now);

// The path, relative to the target folder, where an entry of the backup
// goes in the version folder `stamp`; `disk_rel` starts with the backup
// root name, as plan items' paths do.
std::string version_path_of(std::string_view disk_rel, std::string_view stamp);

// The version folders of one backup, oldest first (names that are no stamp
// are left alone).
std::vector<std::string> list_version_stamps(const platform::Folder& versions_of_root);

// Bytes of the regular files in a folder and everything below it; links
// are not followed.
std::uint64_t folder_tree_bytes(platform::Folder folder);

// Bytes of the regular files kept for one backup; 0 when it has none.
std::uint64_t versions_bytes(const std::string& target, const std::string& root_name);

// Where an entry stands after it was moved.
struct VersionSlot {
  FolderRef folder;
  std::string name;
};

// Moves the entry `name` of `folder` to the same name in the folder
// `to_rel` of `chain`, made when missing; answers the failure's text.
std::expected<VersionSlot, std::string> move_aside(const platform::Folder& folder, const std::string& name,
                                                   FolderChain& chain, std::string_view to_rel);

// Where one run's old entries go: the version folder `stamp` of its
// backup, reached by a chain of its own, so the backup's folders stay at
// hand meanwhile.
struct RunVersions {
  std::string stamp;
  FolderChain chain;
};

// Moves an entry of the backup (`rel`, starting with the root name) into
// the run's version folder, so that a run destroys nothing; answers the
// user's text of a failure.
std::expected<VersionSlot, std::string> keep_version(const platform::Folder& folder, const std::string& name,
                                                     std::string_view rel, RunVersions& versions);

// What a restore replaces inside a task's source is kept among that task's
// versions on its backup disk, in a version folder named like a run's, so
// that it is listed as a restore point and undoing the restore is another
// restore. Nothing is put into the source itself: a folder there would be
// backed up by the next run.
class ReplacedKeeper {
 public:
  // `tasks`: the restore's own task first.
  ReplacedKeeper(const std::vector<BackupTask>& tasks, const CancelFlag& cancel);
  ~ReplacedKeeper();

  // Whether an entry at this path (canonical folder, then names) lies in a
  // task's source; answers its path in that task's version folder then.
  struct Place {
    std::size_t source = 0;
    std::string version_rel;  // below the task's target folder
  };
  std::optional<Place> place_of(const std::string& path);

  // Copies the entry `name` of `folder` (a file, or a folder with all it
  // holds) to its place among the versions. Answers the failure's text.
  std::optional<std::string> keep(const platform::Folder& folder, const std::string& name, const Place& place);

  // The version folder's path of an entry, as users read it.
  std::string display(const Place& place) const;

 private:
  struct Source;
  std::optional<std::string> copy_entry(const platform::Folder& from, const std::string& name, FolderChain& chain,
                                        const std::string& rel);

  const CancelFlag& cancel_;
  std::vector<std::unique_ptr<Source>> sources_;
};

}  // namespace vellum
