/*
 * Builds reference maps of backup entries the plain way, so tests can compare them with the
 * planner. walk_into reads a folder tree recursively into an EntryMap keyed by relative path.
 * prefix_entries puts those keys under a root name, and merge_entries joins several maps.
 * collect_source_entries assembles the source side, taking the desktop item by item.
 * scan_backup_roots reads only those target roots that the source keys name.
 */
#include "support/reference_scan.h"

#include <algorithm>

#include "backup/walk/exclude.h"
#include "backup/walk/folder_listing.h"
#include "platform/file_info.h"

namespace vellum {

namespace {

using platform::FileType;

// root + "/" + key without the temporaries; runs once per scanned entry.
std::string under_root(std::string_view root, std::string_view key) {
  std::string out;
  out.reserve(root.size() + 1 + key.size());
  out.append(root).append(1, '/').append(key);
  return out;
}

// Depth first, each folder before its contents.
Status walk_into(EntryMap& out, const std::string& dir_path, bool is_root, const std::string& rel,
                 const ExcludeMatcher& excludes) {
  // Any folder that cannot be listed ends the whole walk with its error, and the caller gets no
  // partial map.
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

}  // namespace

Result<EntryMap> scan_directory(const std::string& root, const std::vector<std::string>& excludes) {
  const ExcludeMatcher matcher(excludes);
  EntryMap out;
  if (auto st = walk_into(out, root, true, "", matcher); !st) return fail(st.error());
  return out;
}

EntryMap prefix_entries(const EntryMap& entries, std::string_view root_name) {
  const std::string root = normalized_root_name(root_name);
  EntryMap out;
  // The root becomes a folder entry with no disk path, size 0 and time 0. With root "docs", key
  // "a/b.txt" becomes "docs/a/b.txt", and its relative_path is rewritten to match.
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
    // A key present in several maps keeps the entry from the last map that has it.
    for (const auto& [key, entry] : map) out.insert_or_assign(key, entry);
  }
  return out;
}

Result<EntryMap> collect_source_entries(const SourceSpec& source, SourceKind kind,
                                        const std::vector<std::string>& excludes) {
  if (!source.is_desktop()) {
    // A single file keeps the keys scan_single_file gives it, with no root prefix added here.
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
    // Excludes are matched against the item's last name only, and a matched item is skipped
    // entirely.
    if (matcher.matches(name)) continue;
    // This lookup follows links, unlike the folder walk, so a desktop link is sorted by its
    // target's type. Items of any other type, or that cannot be read, are left out.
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
    // This only drops repeats that sit next to each other. The sort and unique below are still
    // needed, because text order can split a root's keys: "a", "a b" and "a/x" give the first
    // parts "a", "a b", "a".
    if (roots.empty() || roots.back() != first) roots.push_back(std::move(first));
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  EntryMap out;
  for (const auto& root : roots) {
    const std::string root_path = join_path(target_dir, root);
    auto info = platform::stat_follow(root_path);
    // A root that is missing from the target is left out, not reported as an error.
    if (!info) continue;
    if (info->type == FileType::Regular) {
      auto file = scan_single_file(root_path);
      if (!file) return file;
      for (auto& [key, entry] : *file) out.insert_or_assign(key, std::move(entry));
    } else if (info->type == FileType::Directory) {
      auto scanned = scan_directory(root_path, excludes);
      if (!scanned) return scanned;
      // A root folder here gets an entry with its disk path, while prefix_entries gives the source
      // root none.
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
