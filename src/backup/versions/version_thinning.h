#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/folder.h"

namespace vellum {

// Version folders hold only what each run replaced, so they are thinned
// entry by entry, never whole: every path kept below
// .vellum-versions/<root>/<stamp>/ has its own row of versions, ordered by
// the stamps of their folders.

struct ThinningRules {
  std::uint32_t keep_all_days = 1;     // every version younger than this stays
  std::uint32_t keep_daily_days = 30;  // then the newest of each local calendar day
  std::uint32_t version_days = 30;     // then the newest of each ISO week; older ones go
};

// One kept version of one entry: a file, a link, or a folder that was kept
// empty.
struct KeptEntry {
  std::string root_name;
  std::string stamp;
  std::string path;  // below the stamp folder, "/" between raw names
  std::uint64_t bytes = 0;
  bool pinned = false;  // it lies in a pinned folder
  bool operator==(const KeptEntry&) const = default;
};

// A pinned version folder is marked by an empty file beside it,
// "<stamp>.pinned": beside and not inside, so that the marker is never part
// of what the point restores or lists, and it stays on the backup disk with
// the folder it marks, wherever the disk goes.
inline constexpr const char* kPinSuffix = ".pinned";
bool is_pinned(const platform::Folder& versions_of_root, const std::string& stamp);
// Sets or clears the mark; the stamp folder must be there to be pinned.
platform::SysResult<void> set_pinned(const platform::Folder& versions_of_root, const std::string& stamp, bool pinned);

// Every kept entry of the unpinned version folders of one backup (of the
// pinned ones too when asked), ordered by path, then by stamp.
std::vector<KeptEntry> kept_entries(const platform::Folder& versions_of_root, const std::string& root_name,
                                    bool with_pinned = false);

// For entries ordered as kept_entries answers them: whether thinning at
// `now` removes each.
std::vector<bool> thinning_verdict(const std::vector<KeptEntry>& entries, platform::WallTime now,
                                   const ThinningRules& rules);

// For entries ordered as kept_entries answers them: whether each is not
// the newest of its path on its local calendar day, the first kind thinning
// gives up.
std::vector<bool> superseded_within_day(const std::vector<KeptEntry>& entries);

// What removing kept entries did.
struct EntriesRemoved {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> paths;   // of each entry removed, as text
  std::vector<std::string> errors;  // at most one per version folder
};

// Removes one entry, then each folder above it that this left empty, up to
// and including its version folder. Answers the failure's text.
std::string remove_kept_entry(const platform::Folder& versions_of_root, const KeptEntry& entry);

// The text of a version folder's or an entry's path below `target`.
std::string kept_path_text(const std::string& target, const KeptEntry& entry, bool whole_folder);

// Thins the versions of one backup as the rules say, after a run. Pinned
// folders are left alone.
EntriesRemoved thin_versions(const std::string& target, const std::string& root_name, platform::WallTime now,
                             const ThinningRules& rules);

}  // namespace vellum
