#include "backup/scanner.h"

#include <algorithm>
#include <array>

#include "backup/text_case.h"
#include "platform/error.h"
#include "platform/file_info.h"
#include "platform/paths.h"

namespace vellum {

namespace {

using platform::FileType;

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string normalized_root_name(std::string_view root_name) {
  std::string root = forward_slashes(root_name);
  const auto first = root.find_first_not_of('/');
  root.erase(0, first == std::string::npos ? root.size() : first);
  return root;
}

// root + "/" + key without the temporaries; runs once per scanned entry.
std::string under_root(std::string_view root, std::string_view key) {
  std::string out;
  out.reserve(root.size() + 1 + key.size());
  out.append(root).append(1, '/').append(key);
  return out;
}

std::string walk_error(const std::string& path, int err) {
  return "扫描目录失败: " + platform::lossy_text(path) + ": " + platform::system_error_text(err);
}

// Depth first, each folder before its contents.
Status walk_into(EntryMap& out, const std::string& dir_path, bool is_root, const std::string& rel,
                 const ExcludeMatcher& excludes) {
  auto listing = read_folder(dir_path, is_root, rel, excludes);
  if (!listing) return fail(listing.error());
  for (auto& item : listing->items) {
    std::string child_rel = rel.empty() ? item.label() : rel + "/" + item.label();
    std::string child_path = join_path(dir_path, item.name);
    ScanEntry entry{child_rel, child_path, item.size, item.modified, item.is_dir};
    out.insert_or_assign(child_rel, std::move(entry));
    if (item.is_dir) {
      if (auto st = walk_into(out, child_path, false, child_rel, excludes); !st) return st;
    }
  }
  return {};
}

bool is_skipped_desktop_name(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kSkipped = {
      "此电脑", "计算机", "我的电脑", "回收站", "网络", "控制面板", "用户的文件", "HomeGroup", "桌面", "desktop.ini", "Thumbs.db"};
  return std::any_of(kSkipped.begin(), kSkipped.end(), [&](std::string_view s) { return ascii_iequals(name, s); });
}

}  // namespace

std::string join_path(std::string_view dir, std::string_view rel) {
  std::string out;
  out.reserve(dir.size() + 1 + rel.size());
  out.append(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

std::string last_component_text(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return {};
    if (path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "..") return {};
  return platform::lossy_text(last);
}

std::string backup_root_name(const SourceSpec& source, SourceKind kind) {
  if (source.is_desktop()) return kDesktopRootName;
  std::string name = last_component_text(source.path);
  if (!name.empty()) return normalized_root_name(name);
  return kind == SourceKind::File ? "file" : "folder";
}

Result<FolderListing> read_folder(const std::string& dir_path, bool is_walk_root, std::string_view rel_prefix,
                                  const ExcludeMatcher& excludes, bool folder_times) {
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
    // Most names are valid text already; only broken ones need a second copy.
    std::string text;
    if (has_non_ascii(name)) {
      text = platform::lossy_text(name);
      if (text == name) text.clear();
    }
    const std::string_view label = text.empty() ? name : std::string_view(text);
    if (hint == FileType::Symlink) {
      listing.link_names.emplace_back(name);
      continue;
    }
    if (!excludes.empty()) {
      rel.assign(rel_prefix);
      if (!rel.empty()) rel.push_back('/');
      rel.append(label);
      if (excludes.matches(rel)) continue;
    }
    if (hint == FileType::Directory && !folder_times) {
      FolderItem item{std::string(name), std::move(text), true, 0, 0};
      item.modified_known = false;
      listing.items.push_back(std::move(item));
      continue;
    }
    auto info = dir->stat_entry(name);
    if (!info) {
      return fail("读取文件信息失败 " + platform::lossy_text(join_path(dir_path, name)) + ": " +
                  platform::system_error_text(info.error()));
    }
    if (info->type == FileType::Symlink) {
      listing.link_names.emplace_back(name);
      continue;
    }
    if (info->type != FileType::Regular && info->type != FileType::Directory) continue;
    listing.items.push_back(FolderItem{std::string(name), std::move(text), info->type == FileType::Directory,
                                       info->size, info->modified});
  }
  return listing;
}

Result<EntryMap> scan_directory(const std::string& root, const std::vector<std::string>& excludes) {
  const ExcludeMatcher matcher(excludes);
  EntryMap out;
  if (auto st = walk_into(out, root, true, "", matcher); !st) return fail(st.error());
  return out;
}

Result<EntryMap> scan_single_file(const std::string& path) {
  auto info = platform::stat_follow(path);
  if (!info) {
    return fail("读取文件失败 " + platform::lossy_text(path) + ": " + platform::system_error_text(info.error()));
  }
  if (info->type != FileType::Regular) return fail("不是文件: " + platform::lossy_text(path));
  std::string key = normalized_root_name(last_component_text(path));
  if (key.empty()) key = "file";
  EntryMap out;
  out.emplace(key, ScanEntry{key, path, info->size, info->modified, false});
  return out;
}

Result<std::vector<std::string>> list_desktop_items() {
  auto desktop = platform::desktop_dir();
  if (!desktop) return fail(desktop.error());
  const std::string dir_path = desktop->string();
  auto dir = platform::DirStream::open(dir_path, true);
  if (!dir) return fail("读取桌面失败: " + platform::system_error_text(dir.error()));
  std::vector<std::string> items;
  for (;;) {
    auto next = dir->next();
    if (!next) return fail("读取桌面项目失败: " + platform::system_error_text(next.error()));
    const auto& entry = *next;
    if (!entry) break;
    const auto name = entry->name;
    const std::string text = platform::lossy_text(name);
    if (is_skipped_desktop_name(trim_white_space(text))) continue;
    // A failed look is no reason to skip; the item's own scan reports it.
    if (auto own = dir->stat_entry(name); own && own->type == FileType::Symlink) continue;
    items.push_back(join_path(dir_path, name));
  }
  std::sort(items.begin(), items.end());
  return items;
}

EntryMap prefix_entries(const EntryMap& entries, std::string_view root_name) {
  const std::string root = normalized_root_name(root_name);
  EntryMap out;
  out.emplace(root, ScanEntry{root, {}, 0, 0, true});
  for (const auto& [key, entry] : entries) {
    std::string new_key = under_root(root, key);
    ScanEntry moved = entry;
    moved.relative_path = new_key;
    out.insert_or_assign(std::move(new_key), std::move(moved));
  }
  return out;
}

EntryMap merge_entries(const std::vector<EntryMap>& maps) {
  EntryMap out;
  for (const auto& map : maps) {
    for (const auto& [key, entry] : map) out.insert_or_assign(key, entry);
  }
  return out;
}

Result<EntryMap> collect_source_entries(const SourceSpec& source, SourceKind kind,
                                        const std::vector<std::string>& excludes) {
  if (!source.is_desktop()) {
    if (kind == SourceKind::File) return scan_single_file(source.path);
    auto scanned = scan_directory(source.path, excludes);
    if (!scanned) return scanned;
    return prefix_entries(*scanned, backup_root_name(source, kind));
  }
  auto items = list_desktop_items();
  if (!items) return fail(items.error());
  const ExcludeMatcher matcher(excludes);
  std::vector<EntryMap> maps;
  for (const auto& item : *items) {
    const std::string name = last_component_text(item);
    if (matcher.matches(name)) continue;
    auto info = platform::stat_follow(item);
    if (info && info->type == FileType::Regular) {
      auto file = scan_single_file(item);
      if (!file) return file;
      maps.push_back(std::move(*file));
    } else if (info && info->type == FileType::Directory) {
      auto folder = scan_directory(item, excludes);
      if (!folder) return folder;
      maps.push_back(prefix_entries(*folder, name.empty() ? "folder" : name));
    }
  }
  return prefix_entries(merge_entries(maps), kDesktopRootName);
}

Result<EntryMap> scan_backup_roots(const std::string& target_dir, const EntryMap& source_entries,
                                   const std::vector<std::string>& excludes) {
  std::vector<std::string> roots;
  for (const auto& [key, entry] : source_entries) {
    std::string first = key.substr(0, key.find('/'));
    if (roots.empty() || roots.back() != first) roots.push_back(std::move(first));
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  EntryMap out;
  for (const auto& root : roots) {
    const std::string root_path = join_path(target_dir, root);
    auto info = platform::stat_follow(root_path);
    if (!info) continue;
    if (info->type == FileType::Regular) {
      auto file = scan_single_file(root_path);
      if (!file) return file;
      for (auto& [key, entry] : *file) out.insert_or_assign(key, std::move(entry));
    } else if (info->type == FileType::Directory) {
      auto scanned = scan_directory(root_path, excludes);
      if (!scanned) return scanned;
      out.insert_or_assign(root, ScanEntry{root, root_path, 0, 0, true});
      for (auto& [key, entry] : *scanned) {
        std::string new_key = under_root(root, key);
        entry.relative_path = new_key;
        out.insert_or_assign(std::move(new_key), std::move(entry));
      }
    }
  }
  return out;
}

}  // namespace vellum
