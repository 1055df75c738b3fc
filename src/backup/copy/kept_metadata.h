#pragma once

#include <string>
#include <vector>

#include "platform/metadata.h"
#include "store/records.h"

namespace vellum {

// Marks every item whose source file is a name of a file met earlier in
// the same plan (same device and inode) as a hard link of that earlier
// item's copy. Only within one plan: one backup root, one run.
void pair_hard_links(std::vector<PlanItem>& items);

// The bytes a plan item makes the run read and write: its length without
// its holes, nothing for a further name of a file.
std::uint64_t bytes_to_copy_of(const PlanItem& item);

// For each kind a target did not take: its name in `kinds` ("xattrs",
// "acls", "owners", "hardlinks") and, once, its line in `log`.
void note_skipped_metadata(platform::MetadataSkips skipped, std::vector<std::string>& kinds,
                           std::vector<std::string>& log);

}  // namespace vellum
