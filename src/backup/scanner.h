#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backup/exclude.h"
#include "text/result.h"
#include "store/model.h"

namespace vellum {

// One file or folder of a scanned tree. Reads and tests never open a file:
// size and last-write time are all the engine knows of it.
struct ScanEntry {
  std::string relative_path;  // "/" between components; starts with the backup root name once prefixed
  std::string path;           // where it is on disk; empty for a root entry added by prefix_entries
  std::uint64_t size = 0;     // 0 for folders
  std::uint64_t modified = 0; // whole seconds since 1970, 0 before it
  bool is_dir = false;
  bool operator==(const ScanEntry&) const = default;
};

// Keyed by the exact relative path, ordered by its UTF-8 bytes.
using EntryMap = std::map<std::string, ScanEntry>;

enum class SourceKind { File, Folder };

inline constexpr const char* kDesktopRootName = "桌面备份";

[[nodiscard]] Result<EntryMap> scan_single_file(const std::string& path);
// The user's desktop folder; fails when there is no home folder to find it in.
[[nodiscard]] Result<std::string> desktop_folder();
// Full paths of the desktop's items that take part in a backup, sorted.
[[nodiscard]] Result<std::vector<std::string>> list_desktop_items();
// The same, of a desktop folder already found.
[[nodiscard]] Result<std::vector<std::string>> list_desktop_items(const std::string& desktop);

// ---- Pieces shared with the planner's own walk ----

// The last component of a path as text: trailing "/" and "." steps ignored;
// empty when there is none (root, "..").
std::string last_component_text(std::string_view path);

// The backup root name of a source: its folder or file name ("folder" or
// "file" when it has none), or the desktop's fixed name.
std::string backup_root_name(const SourceSpec& source, SourceKind kind);

// A root name with backslashes turned into "/" and leading "/" dropped.
std::string normalized_root_name(std::string_view root_name);

// Joins a folder path and a name or relative path with one "/".
std::string join_path(std::string_view dir, std::string_view rel);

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
  [[nodiscard]] const std::string& label() const { return text.empty() ? name : text; }
};

struct FolderListing {
  std::vector<FolderItem> items;
  std::vector<std::string> link_names;  // links met and dropped, named as the file system spells them
};

// Removes, from a folder, the temporary files that copies onto its file
// `file_name` left behind (regular files only). Errors are ignored.
void remove_file_leftovers(const std::string& folder, std::string_view file_name);

struct FolderReadOptions {
  // Off: a sub-folder the listing already names as a folder is not examined
  // at all (its time stays unknown).
  bool folder_times = true;
  // Regular files named like a copy's temporary file are removed and not
  // listed: a run killed while copying left them (see is_temp_file_name).
  bool remove_leftovers = false;
};

// Lists one folder of a walk. rel_prefix is the folder's path relative to
// the walk root ("" for the root itself), used for the exclude test.
// Reads each surviving entry's metadata once, without following links.
[[nodiscard]] Result<FolderListing> read_folder(const std::string& dir_path, bool is_walk_root,
                                                std::string_view rel_prefix, const ExcludeMatcher& excludes,
                                                FolderReadOptions options = {});

}  // namespace vellum
