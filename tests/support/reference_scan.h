#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backup/walk/scanner.h"

namespace vellum {

// The planner's rules read the plain way: whole trees read into maps and
// compared. The planner walks both trees together instead; tests check that
// it gives what these give.

// Walks a folder (links never followed, excluded folders never entered,
// FIFOs, sockets and devices skipped without being opened). Keys are
// relative to the folder, without a root name.
[[nodiscard]] Result<EntryMap> scan_directory(const std::string& root, const std::vector<std::string>& excludes);
EntryMap prefix_entries(const EntryMap& entries, std::string_view root_name);
EntryMap merge_entries(const std::vector<EntryMap>& maps);
[[nodiscard]] Result<EntryMap> collect_source_entries(const SourceSpec& source, SourceKind kind,
                                                      const std::vector<std::string>& excludes);
[[nodiscard]] Result<EntryMap> scan_backup_roots(const std::string& target_dir, const EntryMap& source_entries,
                                                 const std::vector<std::string>& excludes);

}  // namespace vellum
