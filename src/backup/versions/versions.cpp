/*
 * Names, finds and fills the version folders that keep what a backup run replaces. Stamps are
 * local times written as YYYYmmdd_HHMMSS; stamp_time reads them back and also decides which folder
 * names count as stamps. version_path_of maps a backup-relative path to its place under a stamp
 * folder, and keep_version moves a replaced entry there. ReplacedKeeper copies entries instead. It
 * builds one Source per resolvable task and maps a disk path to its source and version path
 * through place_of, which picks that source's stamp on first use. It then copies through
 * copy_entry.
 */
#include "backup/versions/versions.h"

#include <algorithm>
#include <cstdio>

#include "backup/copy/staged_copy.h"
#include "backup/layout/path_safety.h"
#include "backup/messages.h"
#include "backup/progress/counting.h"
#include "backup/restore/restore_points.h"
#include "backup/walk/tree_walk.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "text/sys_error_text.h"

namespace vellum {

namespace {

using platform::FileType;
using platform::Folder;

// "YYYYmmdd_HHMMSS" read as the local time it names.
std::optional<platform::WallTime> stamp_time(std::string_view name) {
  // A stamp must be exactly 15 characters, with '_' at index 8 and digits everywhere else;
  // anything else is no stamp.
  if (name.size() != 15 || name[8] != '_') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return std::nullopt;
  }
  const auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (name[i] - '0');
    return v;
  };
  return platform::from_local(num(0, 4), num(4, 2), num(6, 2), num(9, 2), num(11, 2), num(13, 2));
}

}  // namespace

std::uint64_t folder_tree_bytes(Folder folder) {
  std::uint64_t total = 0;
  // The error callback ignores failures, so unreadable parts are left out of the total; only
  // regular files add bytes.
  walk_tree(
      std::make_shared<const Folder>(std::move(folder)), {}, TreeFilter{{}, true},
      [&](const TreeEntry& e) {
        if (e.st.type == FileType::Regular) total = saturating_add(total, e.st.size);
      },
      [](const std::string&, const std::string&) {});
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
  // Zero-padded fields make the text sort as the time does.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

std::string next_version_stamp(const std::string& target, const std::string& root_name, platform::WallTime now) {
  std::string stamp = version_stamp(now);
  auto folder = open_versions_of_root(target, root_name);
  if (!folder) return stamp;
  const auto stamps = list_version_stamps(*folder);
  // The current stamp is used unless an existing folder has the same stamp or a later one.
  if (stamps.empty() || stamps.back() < stamp) return stamp;
  const auto newest = stamp_time(stamps.back());
  // Otherwise the stamp is one second past the newest one, so a second run within the same second,
  // or after the clock moved back, still gets a fresh folder after all the others.
  return newest ? version_stamp({newest->seconds + 1, 0}) : stamp;
}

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
    // Keeps only folders whose names read as stamps; pin marks and other files are left out.
    if (entry.stat && entry.stat->type == FileType::Directory && stamp_time(entry.name)) stamps.push_back(entry.name);
  }
  // The stamp's digits sort as its time does.
  std::sort(stamps.begin(), stamps.end());
  return stamps;
}

std::uint64_t versions_bytes(const std::string& target, const std::string& root_name) {
  auto folder = open_versions_of_root(target, root_name);
  return folder ? folder_tree_bytes(std::move(*folder)) : 0;
}

}  // namespace vellum

namespace vellum {

bool is_version_name(std::string_view name) { return stamp_time(name).has_value(); }

std::optional<platform::WallTime> version_stamp_time(std::string_view name) { return stamp_time(name); }

std::expected<VersionSlot, std::string> move_aside(const platform::Folder& folder, const std::string& name,
                                                   FolderChain& chain, std::string_view to_rel) {
  // Folders on the way are made as needed.
  auto to = chain.reach(to_rel, true);
  if (!to) return std::unexpected(std::move(to.error().text));
  // The entry keeps its own name inside the destination folder.
  if (auto moved = platform::rename_entry(folder, name, **to, name); !moved)
    return std::unexpected(error_text(moved.error()));
  return VersionSlot{std::move(*to), name};
}

std::expected<VersionSlot, std::string> keep_version(const platform::Folder& folder, const std::string& name,
                                                     std::string_view rel, RunVersions& versions) {
  const std::string vrel = version_path_of(rel, versions.stamp);
  // Moves the entry into the parent folder of the version path, whose last name is the entry's
  // own.
  auto slot = move_aside(folder, name, versions.chain, split_parent(vrel).first);
  if (!slot) return std::unexpected(kKeepVersionFailed + versions.chain.display(vrel) + ": " + slot.error());
  return slot;
}

struct ReplacedKeeper::Source {
  Source(std::string p, std::string r, std::string t)
      : path(std::move(p)), root_name(std::move(r)), target(t), chain(std::move(t), true, kTargetLinkText) {}
  std::string path;  // the source folder or file, canonical when it exists
  std::string root_name;
  std::string target;
  std::string stamp;  // chosen when first needed
  FolderChain chain;  // below the task's target folder
};

ReplacedKeeper::ReplacedKeeper(const std::vector<BackupTask>& tasks, const CancelFlag& cancel) : cancel_(cancel) {
  for (const auto& task : tasks) {
    auto target = resolve_target_dir(task.target_dir);
    // Tasks whose target or shape cannot be resolved get no Source, so source indices need not
    // match task indices.
    if (!target) continue;
    auto shape = source_shape(task, *target);
    if (!shape) continue;
    std::string path = shape->single_file ? platform::normalize_lexical(task.source.path) : shape->source_root;
    if (auto canonical = platform::canonical_path(path)) path = std::move(*canonical);
    sources_.push_back(std::make_unique<Source>(std::move(path), std::move(shape->root_name), std::move(*target)));
  }
}

ReplacedKeeper::~ReplacedKeeper() = default;

std::optional<ReplacedKeeper::Place> ReplacedKeeper::place_of(const std::string& path) {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    Source& src = *sources_[i];
    // The first source whose path contains the given path wins.
    if (!path_contains(src.path, path)) continue;
    std::string disk_rel = src.root_name;
    if (path.size() > src.path.size()) {
      // From a disk path to a relative one: "/" between names on every system.
      disk_rel += '/';
      const std::size_t from = disk_rel.size();
      // Skips the separator after src.path unless src.path already ends with one, as a root folder
      // may.
      disk_rel.append(path, src.path.size() + (platform::is_path_separator(src.path.back()) ? 0 : 1));
      // Only the appended part is rewritten; the root name stays as given.
      std::replace(disk_rel.begin() + static_cast<std::ptrdiff_t>(from), disk_rel.end(), platform::kPathSeparator, '/');
    }
    // The stamp is fixed on first use, so every entry a run keeps for this source lands in one
    // stamp folder.
    if (src.stamp.empty()) src.stamp = next_version_stamp(src.target, src.root_name, platform::now_wall());
    return Place{i, version_path_of(disk_rel, src.stamp)};
  }
  return std::nullopt;
}

std::optional<std::string> ReplacedKeeper::keep(const platform::Folder& folder, const std::string& name,
                                                const Place& place) {
  // Copies rather than moves, so the entry stays where it is.
  return copy_entry(folder, name, sources_[place.source]->chain, place.version_rel);
}

std::string ReplacedKeeper::display(const Place& place) const {
  return sources_[place.source]->chain.display(place.version_rel);
}

std::optional<std::string> ReplacedKeeper::copy_entry(const platform::Folder& from, const std::string& name,
                                                      FolderChain& chain, const std::string& rel) {
  auto st = from.stat_entry(name);
  if (!st) return st.error().text();
  if (st->type == FileType::Directory) {
    auto made = chain.reach(rel, true);
    if (!made) return made.error().text;
    auto inner = from.open_folder(name);
    if (!inner) return inner.error().text();
    auto listed = inner->list();
    if (!listed) return listed.error().text();
    for (const auto& entry : *listed) {
      // The first failure stops the copy; children already copied stay in place.
      if (auto failed = copy_entry(*inner, entry.name, chain, rel + "/" + entry.name)) return failed;
    }
    return std::nullopt;
  }
  if (st->type != FileType::Regular && st->type != FileType::Symlink) {
    return std::string("not a regular file or folder");
  }
  const auto [folder_rel, file_name] = split_parent(rel);
  auto to = chain.reach(folder_rel, true);
  if (!to) return to.error().text;
  if (st->type == FileType::Symlink) {
    // Kept as the link it is, never what it names.
    auto text = from.read_link(name);
    if (!text) return text.error().text();
    // The link's time is then set from the source's modification time; a failure there is not
    // reported.
    if (auto made = (*to)->make_link(std::string(file_name), *text); !made) return made.error().text();
    (void)(*to)->set_link_time(std::string(file_name),
                               platform::WallTime{static_cast<std::int64_t>(st->modified), st->modified_nanos});
    return std::nullopt;
  }
  auto src = from.open_source_entry(name);
  if (!src) return error_text(src.error());
  // Staged, then committed: a stage whose outcome is not Copied returns its error before any
  // commit.
  const StagedCopy staged = stage_copy(std::move(*src), *to, std::string(file_name), cancel_, false);
  if (staged.outcome.kind != CopyOutcome::Kind::Copied) return staged.outcome.error;
  const CopyOutcome put = commit_copy(staged, **to, std::string(file_name), nullptr);
  if (put.kind != CopyOutcome::Kind::Copied) return put.error;
  return std::nullopt;
}

}  // namespace vellum
