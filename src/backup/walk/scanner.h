#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backup/layout/relative_path.h"
#include "store/model.h"
#include "text/result.h"

namespace vellum {

// One file or folder of a scanned tree. Reads and tests never open a file:
// size and last-write time are all the engine knows of it.
struct ScanEntry {
  std::string relative_path;   // "/" between components; starts with the backup root name once prefixed
  std::string path;            // where it is on disk; empty for a root entry added by prefix_entries
  std::uint64_t size = 0;      // 0 for folders
  std::uint64_t modified = 0;  // whole seconds since 1970, 0 before it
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

}  // namespace vellum
