/*
 * Names and finds what a backup starts from. It derives a root name from a source path, scans a
 * single-file source into a one-entry map, and lists the desktop's items for a desktop source.
 * Names are cut from the path text at the platform's separators and made valid UTF-8 by
 * lossy_text.
 */
#include "backup/walk/scanner.h"

#include <algorithm>
#include <array>

#include "backup/messages.h"
#include "platform/error.h"
#include "platform/file_info.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "text/text_case.h"
#include "text/utf8.h"

namespace vellum {

namespace {

using platform::FileType;

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool is_skipped_desktop_name(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kSkipped = {"此电脑", "计算机",      "我的电脑",   "回收站",
                                                                "网络",   "控制面板",    "用户的文件", "HomeGroup",
                                                                "桌面",   "desktop.ini", "Thumbs.db"};
  // ASCII case is ignored, so "thumbs.db" is skipped. The other names must match byte for byte.
  return std::any_of(kSkipped.begin(), kSkipped.end(), [&](std::string_view s) { return ascii_iequals(name, s); });
}

}  // namespace

std::string normalized_root_name(std::string_view root_name) {
  // Backslashes become slashes and leading slashes go, so "/a" gives "a" and "/" gives "".
  std::string root = forward_slashes(root_name);
  const auto first = root.find_first_not_of('/');
  root.erase(0, first == std::string::npos ? root.size() : first);
  return root;
}

std::string last_component_text(std::string_view path) {
  for (;;) {
    while (!path.empty() && platform::is_path_separator(path.back())) path.remove_suffix(1);
    if (path == ".") return {};
    if (path.size() >= 2 && path.back() == '.' && platform::is_path_separator(path[path.size() - 2])) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const auto slash = platform::last_separator(path);
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "..") return {};
  return lossy_text(last);
}

std::string backup_root_name(const SourceSpec& source, SourceKind kind) {
  if (source.is_desktop()) return kDesktopRootName;
  std::string name = last_component_text(source.path);
  if (!name.empty()) return normalized_root_name(name);
  // Reached when the path has no usable last component, such as "/" or "..".
  return kind == SourceKind::File ? "file" : "folder";
}

Result<EntryMap> scan_single_file(const std::string& path) {
  // Links are followed, so a link to a regular file is accepted; any other type is refused.
  auto info = platform::stat_follow(path);
  if (!info) {
    return fail(kReadFileFailed + lossy_text(path) + ": " + info.error().text());
  }
  if (info->type != FileType::Regular) return fail(kNotAFile + lossy_text(path));
  std::string key = normalized_root_name(last_component_text(path));
  // Uses the same fallback as backup_root_name gives a file source.
  if (key.empty()) key = "file";
  EntryMap out;
  out.emplace(key, ScanEntry{key, path, info->size, info->modified, false});
  return out;
}

Result<std::string> desktop_folder() {
  auto desktop = platform::desktop_dir();
  if (!desktop) return fail(kDesktopNotFound);
  return desktop->string();
}

Result<std::vector<std::string>> list_desktop_items() {
  auto desktop = desktop_folder();
  if (!desktop) return fail(desktop.error());
  return list_desktop_items(*desktop);
}

Result<std::vector<std::string>> list_desktop_items(const std::string& dir_path) {
  auto dir = platform::DirStream::open(dir_path, true);
  if (!dir) return fail(kDesktopReadFailed + dir.error().text());
  std::vector<std::string> items;
  for (;;) {
    auto next = dir->next();
    if (!next) return fail(kDesktopItemReadFailed + next.error().text());
    const auto& entry = *next;
    if (!entry) break;
    const auto name = entry->name;
    const std::string text = lossy_text(name);
    // Whitespace around the name is trimmed before the skip test.
    if (is_skipped_desktop_name(trim_white_space(text))) continue;
    // A failed look is no reason to skip; the item's own scan reports it.
    if (auto own = dir->stat_entry(name); own && own->type == FileType::Symlink) continue;
    // The joined path keeps the raw name; the text form only serves the skip test.
    items.push_back(join_path(dir_path, name));
  }
  // Sorted by byte order, so the result does not depend on the order the folder lists its entries
  // in.
  std::sort(items.begin(), items.end());
  return items;
}

}  // namespace vellum
