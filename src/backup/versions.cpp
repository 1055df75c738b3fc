/*
 * Names, lists, measures and prunes the version folders that runs fill under the target's versions
 * folder. Stamps are fixed-width local times, so sorting their names sorts them by time.
 * stamp_time reads a stamp back, and list_version_stamps keeps only the names it accepts.
 * next_version_stamp and prune_versions both open the backup's folder below the versions folder
 * and work on that sorted list, whose last entry is the newest. Byte sums stop at the largest
 * 64-bit value instead of wrapping.
 */
#include "backup/versions.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "text/utf8.h"
#include "text/sys_error_text.h"

namespace vellum {

namespace {

using platform::FileType;
using platform::Folder;

// "YYYYmmdd_HHMMSS" read as the local time it names.
std::optional<platform::WallTime> stamp_time(std::string_view name) {
  // The name must be exactly fifteen characters, with the underscore at index 8 and digits
  // everywhere else, so the fields can then be read at fixed offsets.
  if (name.size() != 15 || name[8] != '_') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return std::nullopt;
  }
  // Reads at most four digits, so the int cannot overflow.
  const auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (name[i] - '0');
    return v;
  };
  return platform::from_local(num(0, 4), num(4, 2), num(6, 2), num(9, 2), num(11, 2), num(13, 2));
}

}  // namespace

std::uint64_t folder_tree_bytes(const Folder& folder) {
  auto entries = folder.list();
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    // An entry whose stat failed adds nothing; a link is neither a regular file nor a folder, so
    // it adds nothing and is not followed.
    if (!entry.stat) continue;
    std::uint64_t add = 0;
    if (entry.stat->type == FileType::Regular) {
      add = entry.stat->size;
    } else if (entry.stat->type == FileType::Directory) {
      if (auto inner = folder.open_folder(entry.name)) add = folder_tree_bytes(*inner);
    }
    // Saturates: a sum past the 64-bit maximum stays at the maximum.
    total = add > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + add;
  }
  return total;
}

namespace {

// <target>/.vellum-versions/<root name>, when it is there and no link.
platform::SysResult<Folder> open_versions_of_root(const std::string& target, const std::string& root_name) {
  auto top = Folder::open(target, true);
  if (!top) return top;
  auto versions = top->open_folder(kVersionsFolder);
  if (!versions) return versions;
  return versions->open_folder(root_name);
}

}  // namespace

std::string version_stamp(platform::WallTime start) {
  const auto t = platform::to_local(start);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

std::string next_version_stamp(const std::string& target, const std::string& root_name, platform::WallTime now) {
  std::string stamp = version_stamp(now);
  auto folder = open_versions_of_root(target, root_name);
  if (!folder) return stamp;
  const auto stamps = list_version_stamps(*folder);
  // Names compare as times: if the newest ends in _120005 and now gives _120003, the answer ends
  // in _120006, and an equal newest also moves on one second.
  if (stamps.empty() || stamps.back() < stamp) return stamp;
  const auto newest = stamp_time(stamps.back());
  // The newest always parses here, since list_version_stamps kept only names that stamp_time
  // accepts.
  return newest ? version_stamp({newest->seconds + 1, 0}) : stamp;
}

// "docs/a/b.txt" with stamp S gives ".vellum-versions/docs/S/a/b.txt"; a file root "notes.txt"
// gives ".vellum-versions/notes.txt/S/notes.txt".
std::string version_path_of(std::string_view disk_rel, std::string_view stamp) {
  const auto slash = disk_rel.find('/');
  const std::string_view root = disk_rel.substr(0, slash);
  // A file root has no path below it: it keeps its own name.
  const std::string_view below = slash == std::string_view::npos ? disk_rel : disk_rel.substr(slash + 1);
  std::string out(kVersionsFolder);
  out.append("/").append(root).append("/").append(stamp).append("/").append(below);
  return out;
}

std::vector<std::string> list_version_stamps(const Folder& versions_of_root) {
  std::vector<std::string> stamps;
  auto entries = versions_of_root.list();
  if (!entries) return stamps;
  for (const auto& entry : *entries) {
    if (entry.stat && entry.stat->type == FileType::Directory && stamp_time(entry.name)) stamps.push_back(entry.name);
  }
  // The stamp's digits sort as its time does.
  std::sort(stamps.begin(), stamps.end());
  return stamps;
}

std::uint64_t versions_bytes(const std::string& target, const std::string& root_name) {
  auto folder = open_versions_of_root(target, root_name);
  return folder ? folder_tree_bytes(*folder) : 0;
}

std::vector<std::string> prune_versions(const std::string& target, const std::string& root_name,
                                        platform::WallTime now, std::uint32_t days) {
  std::vector<std::string> errors;
  auto folder = open_versions_of_root(target, root_name);
  if (!folder) return errors;
  const auto stamps = list_version_stamps(*folder);
  // A days value of 0 is raised to 1, so only folders stamped at least 86400 seconds before now
  // can go.
  const std::int64_t cutoff = now.seconds - static_cast<std::int64_t>(std::max<std::uint32_t>(days, 1)) * 86400;
  // Stops before the last index, so the newest folder stays; an empty list runs nothing.
  for (std::size_t i = 0; i + 1 < stamps.size(); ++i) {
    const auto at = stamp_time(stamps[i]);
    if (!at || at->seconds >= cutoff) continue;
    // A failed removal is reported, and the loop goes on with the remaining folders.
    if (auto st = folder->remove_tree(stamps[i]); !st) {
      std::string path = target;
      path.append("/").append(kVersionsFolder).append("/").append(root_name).append("/").append(stamps[i]);
      std::string error = "清理旧版本失败 ";
      error.append(lossy_text(path)).append(": ").append(error_text(st.error()));
      errors.push_back(std::move(error));
    }
  }
  return errors;
}

}  // namespace vellum
