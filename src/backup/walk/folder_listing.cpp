/*
 * Turns one folder's entries into a FolderListing, sorting each into kept items, dropped links,
 * per-entry failures, exclusions or a count of special files. The type hint from the stream saves
 * metadata reads for specials, dropped links and, with folder_times off, for folders. An entry
 * with an unknown hint is classified again after its metadata is read. With remove_leftovers,
 * temporary copy files are deleted as they are met.
 */
#include "backup/walk/folder_listing.h"

#include "backup/layout/relative_path.h"
#include "backup/layout/temp_name.h"
#include "backup/messages.h"
#include "text/sys_error_text.h"
#include "text/text_case.h"
#include "text/utf8.h"

namespace vellum {

namespace {

using platform::FileType;

// Removes a regular file of an open folder by its name there, or a link
// (a kept link is made under such a name before it is renamed into place);
// a folder of that name stays.
bool remove_if_regular(const platform::DirStream& dir, std::string_view name, FileType hint) {
  // Folders and specials are never removed. An unknown hint is settled by reading the entry's
  // metadata, and a failed read keeps the entry.
  if (hint != FileType::Regular && hint != FileType::Symlink && hint != FileType::Unknown) return false;
  if (hint == FileType::Unknown) {
    auto info = dir.stat_entry(name);
    if (!info || (info->type != FileType::Regular && info->type != FileType::Symlink)) return false;
  }
  return dir.remove_file(name).has_value();
}

}  // namespace

std::string folder_scan_error(const std::string& dir_path, const platform::SysError& error) {
  return kScanFolderFailed + lossy_text(dir_path) + ": " + error_text(error);
}

Result<FolderListing> read_folder(platform::DirStream& dir, const std::string& dir_path, std::string_view rel_prefix,
                                  const ExcludeMatcher& excludes, FolderReadOptions options) {
  FolderListing listing;
  std::string rel;
  for (;;) {
    auto next = dir.next();
    // A failed read of the stream fails the whole listing, unlike a failed entry below.
    if (!next) return fail(folder_scan_error(dir_path, next.error()));
    const auto& entry = *next;
    if (!entry) break;
    const auto [name, hint] = *entry;
    if (hint == FileType::Special) {  // never opened: a FIFO would block the walk
      ++listing.special;
      continue;
    }
    // When the removal fails, the leftover goes on to be listed like any other entry.
    if (options.remove_leftovers && is_temp_file_name(name) && remove_if_regular(dir, name, hint)) continue;
    // Most names are valid text already; only broken ones need a second copy.
    std::string text;
    if (has_non_ascii(name)) {
      text = lossy_text(name);
      // text stays empty when the name is already valid UTF-8, and label() then reads the name
      // itself.
      if (text == name) text.clear();
    }
    const std::string_view label = text.empty() ? name : std::string_view(text);
    // Links are dropped before the exclude test, so an excluded link still appears in link_names.
    if (hint == FileType::Symlink && !options.keep_links) {
      listing.link_names.emplace_back(name);
      continue;
    }
    if (!excludes.empty()) {
      // rel is one buffer reused for every entry. Excludes see the valid-text label, not the raw
      // bytes.
      rel.assign(rel_prefix);
      if (!rel.empty()) rel.push_back('/');
      rel.append(label);
      if (const auto rule = excludes.rule_for(rel)) {
        listing.excluded.emplace_back(*rule, rel);
        continue;
      }
    }
    if (hint == FileType::Directory && !options.folder_times) {
      // No metadata is read here: size and time stay 0, and modified_known marks the time as
      // unknown.
      FolderItem item{std::string(name), std::move(text), true, 0, 0};
      item.modified_known = false;
      listing.items.push_back(std::move(item));
      continue;
    }
    auto info = dir.stat_entry(name);
    if (!info) {
      if (info.error().not_found()) continue;  // gone since it was listed
      listing.failures.push_back(kReadFileInfoFailed + lossy_text(join_path(dir_path, name)) + ": " +
                                 error_text(info.error()));
      continue;
    }
    // The hint may have been unknown, so the type read from metadata is checked for a link again.
    if (info->type == FileType::Symlink && !options.keep_links) {
      listing.link_names.emplace_back(name);
      continue;
    }
    if (info->type == FileType::Symlink) {
      auto target = dir.read_link(name);
      if (!target) {
        if (target.error().not_found()) continue;
        listing.failures.push_back(kReadFileInfoFailed + lossy_text(join_path(dir_path, name)) + ": " +
                                   error_text(target.error()));
        continue;
      }
      FolderItem& link = listing.items.emplace_back(
          FolderItem{std::string(name), std::move(text), false, target->size(), info->modified});
      link.is_link = true;
      link.link_target = std::move(*target);
      link.link_nanos = info->modified_nanos;
      continue;
    }
    if (info->type != FileType::Regular && info->type != FileType::Directory) {
      ++listing.special;
      continue;
    }
    FolderItem& item = listing.items.emplace_back(
        FolderItem{std::string(name), std::move(text), info->type == FileType::Directory, info->size, info->modified});
    if (info->type == FileType::Regular) {
      // Bytes of the length past the allocation count as holes: size 10000 with 4096 allocated
      // gives 5904, and a fully allocated file gives 0.
      item.holes = info->allocated < info->size ? info->size - info->allocated : 0;
      // Identity and link count are filled for regular files only; folders keep the defaults.
      item.device = info->device;
      item.inode = info->inode;
      item.links = info->links;
    }
  }
  return listing;
}

Result<FolderListing> read_folder(const std::string& dir_path, bool is_walk_root, std::string_view rel_prefix,
                                  const ExcludeMatcher& excludes, FolderReadOptions options) {
  auto dir = platform::DirStream::open(dir_path, is_walk_root);
  if (!dir) return fail(folder_scan_error(dir_path, dir.error()));
  return read_folder(*dir, dir_path, rel_prefix, excludes, options);
}

void remove_file_leftovers(const std::string& folder, std::string_view file_name) {
  // Any failure to open or read the folder ends the clean-up silently, keeping whatever was
  // already removed.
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

}  // namespace vellum
