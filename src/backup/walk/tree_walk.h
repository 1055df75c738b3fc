#pragma once

// walk/: reaching folders without following links.
//   a root folder handle -> folder_chain opens each folder from its
//   parent's handle -> folder_listing lists one folder (names as bytes) ->
//   tree_walk visits a whole tree, skipping what the exclusion rules
//   (exclude) leave out; scanner gives the engine's picture of a tree.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/walk/folder_chain.h"
#include "platform/folder.h"

namespace vellum {

// One entry met by a walk, the link not followed, with the folder that holds it.
struct TreeEntry {
  std::string rel;  // raw bytes, relative to where the walk began
  FolderRef parent;
  std::string name;
  platform::FileStat st;
};

// Which entries a walk meets.
struct TreeFilter {
  std::string_view only_name;  // in the first folder, this one alone
  // The temporary files of copies in progress too (what a folder takes on
  // the disk, rather than what it holds).
  bool temp_files = false;
};

// The entries of a folder, sorted by their bytes, without those gone since
// they were listed and, unless asked for, the temporary files of copies in
// progress.
platform::SysResult<std::vector<TreeEntry>> list_tree_folder(const FolderRef& folder, std::string_view rel,
                                                             TreeFilter filter = {});

using TreeVisit = std::function<void(const TreeEntry&)>;
// A folder that could not be listed or opened: its path and the system's text.
using TreeReport = std::function<void(const std::string& rel, const std::string& why)>;

// Visits every entry below `folder` (whose path is `rel`) in pre-order, a
// folder before what it holds, by folder handles alone: never entering a
// link, and never by path, so a folder swapped for a link meanwhile is not
// followed. One thread, in name order.
void walk_tree(const FolderRef& folder, const std::string& rel, TreeFilter filter, const TreeVisit& visit,
               const TreeReport& report);

// The same below `entry`, when it is a folder; `temp_files` as in TreeFilter.
void walk_below(const TreeEntry& entry, const TreeVisit& visit, const TreeReport& report, bool temp_files = false);

}  // namespace vellum
