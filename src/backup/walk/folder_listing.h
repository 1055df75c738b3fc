#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/walk/exclude.h"
#include "platform/file_info.h"
#include "text/result.h"

namespace vellum {

// An entry of one folder that passed the walk's filter.
struct FolderItem {
  std::string name;  // as the file system spells it
  std::string text;  // the name as valid UTF-8 (U+FFFD for broken bytes); empty when that is name itself
  bool is_dir = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  bool modified_known = true;  // false for a folder read with folder_times off
  std::uint64_t holes = 0;     // bytes of its length with no data behind them
  std::uint64_t device = 0;    // device and inode: which file it is, for hard links
  std::uint64_t inode = 0;
  std::uint32_t links = 1;
  // A symbolic link kept as itself: its target text (size is its length).
  bool is_link = false;
  std::string link_target;
  std::int32_t link_nanos = 0;  // the sub-second part of its time
  [[nodiscard]] const std::string& label() const { return text.empty() ? name : text; }
};

struct FolderListing {
  std::vector<FolderItem> items;
  // Links met and dropped (when links are not kept), named as the file system spells them.
  std::vector<std::string> link_names;
  // Entries whose metadata could not be read, worded with the system's text:
  // each is one failed entry, the rest of the folder is listed all the same.
  std::vector<std::string> failures;
  // Entries an exclusion rule left out: the rule's place in the list, and
  // the entry's path relative to the walk root, as text.
  std::vector<std::pair<std::size_t, std::string>> excluded;
  // FIFOs, sockets and devices met and dropped (never opened).
  std::uint64_t special = 0;
};

struct FolderReadOptions {
  // Off: a sub-folder the listing already names as a folder is not examined
  // at all (its time stays unknown).
  bool folder_times = true;
  // Regular files named like a copy's temporary file are removed and not
  // listed: a run killed while copying left them (see is_temp_file_name).
  bool remove_leftovers = false;
  // Symbolic links are listed as items (is_link, their text read), never
  // followed; off, they are only named in link_names.
  bool keep_links = false;
};

// Lists one folder of a walk, already open; dir_path names it in messages.
// rel_prefix is the folder's path relative to the walk root ("" for the
// root itself), used for the exclude test. Reads each surviving entry's
// metadata once, relative to the folder and without following links.
[[nodiscard]] Result<FolderListing> read_folder(platform::DirStream& dir, const std::string& dir_path,
                                                std::string_view rel_prefix, const ExcludeMatcher& excludes,
                                                FolderReadOptions options = {});

// The same, of a folder opened by its path; a link at the last component is
// followed only for a walk root.
[[nodiscard]] Result<FolderListing> read_folder(const std::string& dir_path, bool is_walk_root,
                                                std::string_view rel_prefix, const ExcludeMatcher& excludes,
                                                FolderReadOptions options = {});

// How a folder of a walk that could not be opened or read is reported.
std::string folder_scan_error(const std::string& dir_path, const platform::SysError& error);

// Removes, from a folder, the temporary files that copies onto its file
// `file_name` left behind (regular files only). Errors are ignored.
void remove_file_leftovers(const std::string& folder, std::string_view file_name);

}  // namespace vellum
