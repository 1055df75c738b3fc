#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "backup/plan/plan.h"
#include "backup/progress/progress_meter.h"
#include "backup/walk/scanner.h"
#include "text/result.h"

namespace vellum {

// What build_plan has established before the trees are compared.
struct PlanWalkInput {
  std::string target;  // resolved target folder
  bool mirror = false;
  const std::vector<std::string>* excludes = nullptr;  // the effective list
  bool desktop = false;
  std::string source_path;  // already checked; for the desktop, the desktop folder
  SourceKind source_kind = SourceKind::Folder;
  std::string root_name;             // backup root name
  bool remove_leftovers = false;     // of killed runs, in the backup (see PlanOptions)
  PlanCounters* counters = nullptr;  // see PlanOptions
  // Rules from this place on in `excludes` are the program's own: what they
  // leave out is not reported as excluded.
  std::size_t reported_rules = SIZE_MAX;
};

// Compares the source with its backup and returns the unordered items, or
// the first error in the order planning defines: the source scan, the
// source/target containment, the backup root link, the backup scan, then
// links inside the target (smallest source key first).
//
// The two trees are walked together, folder by folder, matching names
// lower-cased, so memory follows the depth and width of the trees and the
// plan, not the number of entries. Folders are handed to a small pool of
// threads as they are found, each reading its group of the source and the
// backup; the result equals comparing full entry maps of both trees.
//
// Only the roots are opened by their paths. Every folder below is opened
// from its parent's handle, and every entry examined relative to its
// folder, on both sides: a folder swapped for a link during planning is
// refused as applying refuses it, and one swapped above the walk cannot
// lead it out of the tree.
struct PlanWalkOutput {
  std::vector<PlanItem> items;
  std::uint64_t source_entries = 0;  // below the source root, excluded ones not counted
  std::uint64_t backup_entries = 0;  // below the backup root, likewise
  // Entries inside the source that could not be read (folders not listed,
  // entries not examined), each worded with the system's text; sorted.
  std::vector<std::string> failures;
  // Source entries each rule left out (indexed like `excludes`), and the
  // first kExcludedPathsListed of them by path: (relative path, rule).
  std::vector<std::uint64_t> excluded_by_rule;
  std::vector<std::pair<std::string, std::size_t>> excluded_paths;
  // Entries of the source left out for their kind: symbolic links (and
  // other reparse points), and FIFOs, sockets and devices.
  std::uint64_t skipped_links = 0;
  std::uint64_t skipped_special = 0;
};
[[nodiscard]] Result<PlanWalkOutput> walk_plan(const PlanWalkInput& input);

}  // namespace vellum
