#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/folder.h"

namespace vellum {

// Kept versions: what a run overwrites or deletes in a backup is first
// moved, by a rename on the same disk, to
//   <target>/.vellum-versions/<backup root name>/<run start>/<path below the root>
// (a file root keeps its own name below <run start>). The folder sits beside
// the backups, never inside one, so no backup walk ever meets it.
inline constexpr const char* kVersionsFolder = ".vellum-versions";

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
std::uint64_t folder_tree_bytes(const platform::Folder& folder);

// Bytes of the regular files kept for one backup; 0 when it has none.
std::uint64_t versions_bytes(const std::string& target, const std::string& root_name);

// Removes the backup's version folders older than `days` days before `now`,
// except the newest. Answers one error text per folder that could not go.
std::vector<std::string> prune_versions(const std::string& target, const std::string& root_name,
                                        platform::WallTime now, std::uint32_t days);

}  // namespace vellum
