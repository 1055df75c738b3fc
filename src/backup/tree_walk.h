#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/folder_chain.h"
#include "platform/folder.h"

namespace vellum {

// One entry met by a walk, the link not followed, with the folder that holds it.
struct TreeEntry {
  std::string rel;  // raw bytes, relative to where the walk began
  FolderRef parent;
  std::string name;
  platform::FileStat st;
};

// The entries of a folder, sorted by their bytes, without the temporary
// files of copies in progress and those gone since they were listed; with
// `only_name`, that one alone.
platform::SysResult<std::vector<TreeEntry>> list_tree_folder(const FolderRef& folder, std::string_view rel,
                                                             std::string_view only_name = {});

using TreeVisit = std::function<void(const TreeEntry&)>;
// A folder that could not be listed or opened: its path and the system's text.
using TreeReport = std::function<void(const std::string& rel, const std::string& why)>;

// Visits every entry below `folder` (whose path is `rel`) in pre-order, a
// folder before what it holds, by folder handles alone: never entering a
// link, and never by path, so a folder swapped for a link meanwhile is not
// followed. One thread, in name order.
void walk_tree(const FolderRef& folder, const std::string& rel, std::string_view only_name, const TreeVisit& visit,
               const TreeReport& report);

// The same below the folder `folder` holds at `entry`, when that is one.
void walk_below(const TreeEntry& entry, const TreeVisit& visit, const TreeReport& report);

}  // namespace vellum
