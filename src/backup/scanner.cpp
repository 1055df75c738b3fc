/*
 * Lists one folder at a time for a backup walk and reads each surviving entry's metadata with
 * DirStream, without opening any file. read_folder drops special files and links and skips
 * excluded paths; it can also delete leftover temporary copies. The helpers that build root names
 * and join paths turn separators into "/" for relative text and into the system separator for disk
 * paths. The single-file scan and the desktop listing build on the same DirStream and join_path
 * pieces.
 */
#include "backup/scanner.h"

#include <algorithm>
#include <array>

#include "backup/temp_name.h"
#include "platform/error.h"
#include "platform/file_info.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "text/text_case.h"
#include "text/utf8.h"

namespace vellum {

namespace {

using platform::FileType;

// Lets Windows-style names compare and store like relative paths, which always use "/".
std::string forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string walk_error(const std::string& path, const platform::SysError& err) {
  return "扫描目录失败: " + lossy_text(path) + ": " + err.text();
}

// Removes a regular file of an open folder by its name there; a link or a
// folder of that name stays.
bool remove_if_regular(const platform::DirStream& dir, std::string_view name, FileType hint) {
  // With an Unknown hint the entry is looked up first, so only an entry reported as regular is
  // removed. A failed removal returns false, and read_folder then lists the entry.
  if (hint != FileType::Regular && hint != FileType::Unknown) return false;
  if (hint == FileType::Unknown) {
    auto info = dir.stat_entry(name);
    if (!info || info->type != FileType::Regular) return false;
  }
  return dir.remove_file(name).has_value();
}

// Names are matched ignoring ASCII case, so "THUMBS.DB" is skipped as well. The match runs on the
// trimmed, lossy text of the name.
bool is_skipped_desktop_name(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kSkipped = {
      "此电脑", "计算机", "我的电脑", "回收站", "网络", "控制面板", "用户的文件", "HomeGroup", "桌面", "desktop.ini", "Thumbs.db"};
  return std::any_of(kSkipped.begin(), kSkipped.end(), [&](std::string_view s) { return ascii_iequals(name, s); });
}

}  // namespace

// For example, "\\a\\b" becomes "/a/b" and then "a/b". A name made only of slashes becomes "".
std::string normalized_root_name(std::string_view root_name) {
  std::string root = forward_slashes(root_name);
  const auto first = root.find_first_not_of('/');
  root.erase(0, first == std::string::npos ? root.size() : first);
  return root;
}

// A separator is added only when `dir` lacks a trailing one. An empty `dir` therefore yields a
// leading separator followed by `rel`.
std::string join_path(std::string_view dir, std::string_view rel) {
  std::string out;
  out.reserve(dir.size() + 1 + rel.size());
  out.append(dir);
  if (out.empty() || !platform::is_path_separator(out.back())) out.push_back(platform::kPathSeparator);
  const auto start = out.size();
  out.append(rel);
  // Relative paths keep '/' between names; a disk path takes this system's
  // separator ("\\?\" paths on Windows take no other).
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '/', platform::kPathSeparator);
  return out;
}

// Traced: "a/b/./" is trimmed to "a/b/.", the "/." step is dropped to give "a/b", and the result
// is "b". The inputs ".", ".." and "/" all give "".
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
  // The desktop's name is fixed, whatever its path spells.
  if (source.is_desktop()) return kDesktopRootName;
  std::string name = last_component_text(source.path);
  if (!name.empty()) return normalized_root_name(name);
  return kind == SourceKind::File ? "file" : "folder";
}

Result<FolderListing> read_folder(const std::string& dir_path, bool is_walk_root, std::string_view rel_prefix,
                                  const ExcludeMatcher& excludes, FolderReadOptions options) {
  auto dir = platform::DirStream::open(dir_path, is_walk_root);
  if (!dir) return fail(walk_error(dir_path, dir.error()));
  FolderListing listing;
  std::string rel;
  for (;;) {
    auto next = dir->next();
    if (!next) return fail(walk_error(dir_path, next.error()));
    const auto& entry = *next;
    if (!entry) break;
    const auto [name, hint] = *entry;
    if (hint == FileType::Special) continue;  // never opened: a FIFO would block the walk
    // A temp-named entry that is not regular, or that could not be removed, falls through and is
    // listed as usual.
    if (options.remove_leftovers && is_temp_file_name(name) && remove_if_regular(*dir, name, hint)) continue;
    // Most names are valid text already; only broken ones need a second copy.
    std::string text;
    // `text` stays empty for a valid name, so `label` points at the raw name without a copy.
    if (has_non_ascii(name)) {
      text = lossy_text(name);
      if (text == name) text.clear();
    }
    const std::string_view label = text.empty() ? name : std::string_view(text);
    // Links are recorded before the exclude test, so link_names also holds links whose paths are
    // excluded.
    if (hint == FileType::Symlink) {
      listing.link_names.emplace_back(name);
      continue;
    }
    // The `rel` buffer is reused across entries. The exclude pattern sees "prefix/label", using
    // valid text rather than raw bytes.
    if (!excludes.empty()) {
      rel.assign(rel_prefix);
      if (!rel.empty()) rel.push_back('/');
      rel.append(label);
      if (excludes.matches(rel)) continue;
    }
    // No stat is made here, so size and time stay 0 and modified_known marks the time as unknown.
    if (hint == FileType::Directory && !options.folder_times) {
      FolderItem item{std::string(name), std::move(text), true, 0, 0};
      item.modified_known = false;
      listing.items.push_back(std::move(item));
      continue;
    }
    auto info = dir->stat_entry(name);
    if (!info) {
      return fail("读取文件信息失败 " + lossy_text(join_path(dir_path, name)) + ": " +
                  info.error().text());
    }
    // An Unknown hint is only resolved here, so a link can still turn up at this point.
    if (info->type == FileType::Symlink) {
      listing.link_names.emplace_back(name);
      continue;
    }
    if (info->type != FileType::Regular && info->type != FileType::Directory) continue;
    FolderItem& item = listing.items.emplace_back(FolderItem{
        std::string(name), std::move(text), info->type == FileType::Directory, info->size, info->modified});
    if (info->type == FileType::Regular) {
      // For example, a size of 10000 with 4096 bytes allocated gives 5904 bytes of holes. A file
      // with more allocated than its size gets 0.
      item.holes = info->allocated < info->size ? info->size - info->allocated : 0;
      item.device = info->device;
      item.inode = info->inode;
      item.links = info->links;
    }
  }
  return listing;
}

void remove_file_leftovers(const std::string& folder, std::string_view file_name) {
  // Any open or read error ends the cleanup quietly, leaving the remaining entries untouched.
  auto dir = platform::DirStream::open(folder, true);
  if (!dir) return;
  for (;;) {
    auto next = dir->next();
    if (!next) return;
    const auto& entry = *next;
    if (!entry) return;
    const auto [name, hint] = *entry;
    if (is_temp_file_name_for(name, file_name)) (void)remove_if_regular(*dir, name, hint);
  }
}

Result<EntryMap> scan_single_file(const std::string& path) {
  // Unlike read_folder, this follows a link, so a link to a regular file is scanned as that file.
  auto info = platform::stat_follow(path);
  if (!info) {
    return fail("读取文件失败 " + lossy_text(path) + ": " + info.error().text());
  }
  if (info->type != FileType::Regular) return fail("不是文件: " + lossy_text(path));
  std::string key = normalized_root_name(last_component_text(path));
  // The key is empty for paths such as "/" or "..", and "file" is used instead.
  if (key.empty()) key = "file";
  EntryMap out;
  out.emplace(key, ScanEntry{key, path, info->size, info->modified, false});
  return out;
}

Result<std::string> desktop_folder() {
  auto desktop = platform::desktop_dir();
  if (!desktop) return fail("无法定位当前用户桌面路径");
  return desktop->string();
}

Result<std::vector<std::string>> list_desktop_items() {
  auto desktop = desktop_folder();
  if (!desktop) return fail(desktop.error());
  return list_desktop_items(*desktop);
}

Result<std::vector<std::string>> list_desktop_items(const std::string& dir_path) {
  auto dir = platform::DirStream::open(dir_path, true);
  if (!dir) return fail("读取桌面失败: " + dir.error().text());
  std::vector<std::string> items;
  for (;;) {
    auto next = dir->next();
    if (!next) return fail("读取桌面项目失败: " + next.error().text());
    const auto& entry = *next;
    if (!entry) break;
    const auto name = entry->name;
    const std::string text = lossy_text(name);
    // A failed lookup keeps the item; only a confirmed link is dropped.
    if (is_skipped_desktop_name(trim_white_space(text))) continue;
    // A failed look is no reason to skip; the item's own scan reports it.
    if (auto own = dir->stat_entry(name); own && own->type == FileType::Symlink) continue;
    items.push_back(join_path(dir_path, name));
  }
  // The paths are sorted by their bytes, so the result is the same whatever order the folder
  // listed its entries in.
  std::sort(items.begin(), items.end());
  return items;
}

}  // namespace vellum
