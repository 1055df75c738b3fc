/*
 * Walks a folder tree depth-first through open folder handles. list_tree_folder filters and
 * name-sorts one folder's entries, and walk_tree visits each one and hands it to walk_below, which
 * opens a subfolder from its parent's handle and recurses. A folder that cannot be listed or
 * opened goes to `report` and ends only that branch.
 */
#include "backup/walk/tree_walk.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "backup/layout/relative_path.h"
#include "backup/layout/temp_name.h"

namespace vellum {

platform::SysResult<std::vector<TreeEntry>> list_tree_folder(const FolderRef& folder, std::string_view rel,
                                                             TreeFilter filter) {
  auto listed = folder->list();
  if (!listed) return std::unexpected(listed.error());
  std::vector<TreeEntry> out;
  for (auto& entry : *listed) {
    const std::string_view name = entry.name;
    // With only_name set, every other name is skipped and temp names are not checked; otherwise
    // temp-file names are skipped unless temp_files asks for them.
    if (!filter.only_name.empty() ? name != filter.only_name : !filter.temp_files && is_temp_file_name(name)) continue;
    if (!entry.stat) continue;  // gone since it was listed
    out.push_back({rel_join(rel, name), folder, std::move(entry.name), *entry.stat});
  }
  std::sort(out.begin(), out.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
  return out;
}

void walk_below(const TreeEntry& entry, const TreeVisit& visit, const TreeReport& report, bool temp_files) {
  if (entry.st.type != platform::FileType::Directory) return;
  auto sub = entry.parent->open_folder(entry.name);
  if (!sub) {
    report(entry.rel, sub.error().text());
    return;
  }
  // only_name is dropped below the first folder, so a subfolder's entries are all met; temp_files
  // carries down.
  walk_tree(std::make_shared<const platform::Folder>(std::move(*sub)), entry.rel, TreeFilter{{}, temp_files}, visit,
            report);
}

void walk_tree(const FolderRef& folder, const std::string& rel, TreeFilter filter, const TreeVisit& visit,
               const TreeReport& report) {
  auto listed = list_tree_folder(folder, rel, filter);
  if (!listed) {
    report(rel, listed.error().text());
    return;
  }
  for (const auto& entry : *listed) {
    visit(entry);
    walk_below(entry, visit, report, filter.temp_files);
  }
}

}  // namespace vellum
