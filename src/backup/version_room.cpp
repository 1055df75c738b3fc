#include "backup/version_room.h"

#include <algorithm>
#include <cerrno>

#include "backup/counting.h"
#include "backup/messages.h"
#include "backup/path_safety.h"
#include "backup/versions.h"
#include "platform/folder.h"
#include "text/sys_error_text.h"
#include "text/utf8.h"

namespace vellum {

namespace {

using platform::FileType;
using platform::Folder;

// <target>/.vellum-versions, when it is there and no link.
platform::SysResult<Folder> open_versions_top(const std::string& target) {
  auto top = Folder::open(target, true);
  if (!top) return top;
  return top->open_folder(kVersionsFolder);
}

// What removing one tree did: the bytes of the files that went, and the
// first failure met.
struct Removal {
  std::uint64_t bytes = 0;
  std::string error;
  void failed(const std::string& text) {
    if (error.empty()) error = text;
  }
};

// Removes everything below `name` that can go, then `name` itself; unlike
// Folder::remove_tree it goes on past a file that will not go, so that the
// rest of the folder still frees its room.
void remove_all(const Folder& parent, const std::string& name, Removal& out) {
  auto st = parent.stat_entry(name);
  if (!st) {
    if (st.error().code != ENOENT) out.failed(st.error().text());
    return;
  }
  if (st->type == FileType::Directory) {
    auto inner = parent.open_folder(name);
    if (!inner) {
      out.failed(inner.error().text());
      return;
    }
    auto listed = inner->list();
    if (!listed) {
      out.failed(listed.error().text());
      return;
    }
    for (const auto& entry : *listed) remove_all(*inner, entry.name, out);
  }
  const auto removed = parent.remove_entry(name);
  if (removed) {
    if (st->type == FileType::Regular) out.bytes = saturating_add(out.bytes, st->size);
  } else if (removed.error().not_empty()) {
    out.failed("Directory not empty");
  } else if (!removed.error().not_found()) {
    out.failed(error_text(removed.error()));
  }
}

std::string folder_text(const std::string& target, const VersionFolder& folder) {
  std::string path = target;
  path.append("/").append(kVersionsFolder).append("/").append(folder.root_name).append("/").append(folder.stamp);
  return lossy_text(path);
}

}  // namespace

std::vector<VersionFolder> removable_version_folders(const std::string& target) {
  std::vector<VersionFolder> out;
  auto top = open_versions_top(target);
  if (!top) return out;
  auto roots = top->list();
  if (!roots) return out;
  for (const auto& root : *roots) {
    if (!root.stat || root.stat->type != FileType::Directory) continue;
    auto of_root = top->open_folder(root.name);
    if (!of_root) continue;
    auto stamps = list_version_stamps(*of_root);
    if (!stamps.empty()) stamps.pop_back();  // the newest stays
    for (auto& stamp : stamps) {
      auto folder = of_root->open_folder(stamp);
      out.push_back({root.name, std::move(stamp), folder ? folder_tree_bytes(std::move(*folder)) : 0});
    }
  }
  std::sort(out.begin(), out.end(), [](const VersionFolder& a, const VersionFolder& b) {
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.root_name < b.root_name;
  });
  return out;
}

std::uint64_t reclaimable_bytes(const std::string& target) {
  std::uint64_t total = 0;
  for (const auto& folder : removable_version_folders(target)) total = saturating_add(total, folder.bytes);
  return total;
}

RoomMade make_room(const std::string& target, std::uint64_t bytes_to_copy, std::uint64_t free_bytes) {
  RoomMade room;
  room.free_bytes = free_bytes;
  if (space_ok(bytes_to_copy, free_bytes)) return room;
  const auto folders = removable_version_folders(target);
  std::uint64_t could_free = 0;
  for (const auto& folder : folders) could_free = saturating_add(could_free, folder.bytes);
  // Old versions are given up for a run that then goes ahead, never for
  // one that would fail all the same.
  if (!space_ok(bytes_to_copy, saturating_add(free_bytes, could_free))) return room;
  auto top = open_versions_top(target);
  if (!top) return room;
  for (const auto& folder : folders) {
    Removal removal;
    if (auto of_root = top->open_folder(folder.root_name)) {
      remove_all(*of_root, folder.stamp, removal);
    } else {
      removal.failed(of_root.error().text());
    }
    const std::string path = folder_text(target, folder);
    if (removal.error.empty()) {
      ++room.removed;
      room.removed_bytes = saturating_add(room.removed_bytes, removal.bytes);
      room.removed_paths.push_back(path);
    } else {
      room.errors.push_back(kPruneFailed + path + ": " + removal.error);
    }
    auto measured = free_space_bytes(target);
    room.free_bytes = measured ? *measured : saturating_add(room.free_bytes, removal.bytes);
    if (space_ok(bytes_to_copy, room.free_bytes)) break;
  }
  return room;
}

}  // namespace vellum
