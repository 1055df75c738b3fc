#include "backup/search/file_search.h"

#include <algorithm>
#include <memory>
#include <set>

#include "backup/layout/relative_path.h"
#include "backup/restore/restore_points.h"
#include "backup/verify/checksum_index.h"
#include "backup/versions/version_thinning.h"
#include "backup/versions/versions.h"
#include "backup/walk/folder_chain.h"
#include "backup/walk/tree_walk.h"
#include "platform/file_info.h"
#include "platform/path_text.h"
#include "text/text_case.h"
#include "text/utf8.h"

namespace vellum {

using platform::FileType;

namespace {

// One task's backup as a search sees it: where its copies lie and the
// checksums its index recorded for them.
class BackupView {
 public:
  static Result<BackupView> open(const BackupTask& task) {
    auto place = locate_restore_point(task, std::nullopt);
    if (!place) return fail(place.error());
    BackupView view(task, std::move(*place));
    FolderChain chain(view.place_.target, true, kBackupLinkText);
    if (auto versions = chain.reach(view.versions_rel(), false)) {
      view.stamps_ = list_version_stamps(**versions);
      std::reverse(view.stamps_.begin(), view.stamps_.end());
      for (const auto& stamp : view.stamps_) {
        if (is_pinned(**versions, stamp)) view.pinned_.insert(stamp);
      }
    }
    // Only read: a search makes no index, and one it cannot read is walked past.
    if (auto index = open_checksum_index_to_read(view.place_.target)) view.index_ = std::move(*index);
    return view;
  }

  // The candidates' paths below the root, the least `keep` of them by bytes;
  // `more` when there were others.
  std::set<std::string> candidates(const FileQuery& query, std::size_t keep, bool& more) {
    std::set<std::string> found;
    const auto add = [&](std::string path) {
      found.insert(std::move(path));
      if (found.size() > keep) {
        found.erase(std::prev(found.end()));
        more = true;
      }
    };
    if (index_ && index_->complete()) {
      index_->each_match(root_name_, query, [&](std::string_view path) {
        if (!single_file()) path.remove_prefix(std::min(path.size(), root_name_.size() + 1));
        add(std::string(path));
      });
      index_->each_match(versions_rel(), query, [&](std::string_view path) {
        path.remove_prefix(std::min(path.size(), versions_rel().size() + 1));
        const auto slash = path.find('/');
        if (slash == std::string_view::npos || !is_version_name(path.substr(0, slash))) return;
        add(std::string(path.substr(slash + 1)));
      });
      return found;
    }
    // Backups older than the index: their folders are the only full record.
    const auto walk = [&](const std::string& point_rel) {
      FolderChain chain(place_.target, true, kBackupLinkText);
      auto root = chain.reach(point_rel, false);
      if (!root) return;
      walk_tree(
          *root, {}, TreeFilter{place_.only_name},
          [&](const TreeEntry& e) {
            if (e.st.type == FileType::Regular && query_matches(query, to_lower_full(e.rel))) add(e.rel);
          },
          [](const std::string&, const std::string&) {});
    };
    walk(place_.rel);
    for (const auto& stamp : stamps_) walk(version_rel(stamp));
    return found;
  }

  // The copies of one file: the backup's, then the versions newest first.
  std::optional<FoundFile> describe(const std::string& path) {
    FoundFile out{task_.id, task_.name, lossy_text(path), false, {}};
    if (single_file() && path != place_.only_name) return std::nullopt;
    const auto current = copy_at(place_.rel, path);
    if (current) out.versions.push_back(FileVersion{std::nullopt, current->st.modified, current->st.size, true, false});
    for (const auto& stamp : stamps_) {
      const auto copy = copy_at(version_rel(stamp), path);
      if (!copy) continue;
      bool same = false;
      if (current) {
        same = copy->hash && current->hash
                   ? *copy->hash == *current->hash && copy->st.size == current->st.size
                   : copy->st.size == current->st.size && copy->st.modified == current->st.modified;
      }
      out.versions.push_back(FileVersion{stamp, copy->st.modified, copy->st.size, same, pinned_.contains(stamp)});
    }
    if (out.versions.empty()) return std::nullopt;
    out.deleted = !current || source_lacks(path);
    return out;
  }

 private:
  BackupView(const BackupTask& task, RestorePointPlace place)
      : task_(task),
        place_(std::move(place)),
        // backup_root is a disk path: its last name follows the system's separator.
        root_name_(place_.backup_root.substr(platform::last_separator(place_.backup_root) + 1)),
        chain_(std::make_unique<FolderChain>(place_.target, true, kBackupLinkText)) {}

  struct Copy {
    platform::FileStat st;
    std::optional<platform::ContentHash> hash;
  };

  [[nodiscard]] bool single_file() const { return !place_.only_name.empty(); }
  [[nodiscard]] std::string versions_rel() const { return std::string(kVersionsFolder) + "/" + root_name_; }
  [[nodiscard]] std::string version_rel(const std::string& stamp) const { return versions_rel() + "/" + stamp; }

  // The regular file at `path` of the point at `point_rel`, reached without
  // following a link, with its recorded checksum when the index has one
  // that still fits it.
  std::optional<Copy> copy_at(const std::string& point_rel, const std::string& path) {
    const std::string rel = rel_join(point_rel, path);
    const auto [parent, name] = split_parent(rel);
    auto folder = chain_->reach(parent, false);
    if (!folder) return std::nullopt;
    auto st = (*folder)->stat_entry(std::string(name));
    if (!st || st->type != FileType::Regular) return std::nullopt;
    Copy copy{*st, std::nullopt};
    if (index_) {
      if (auto row = index_->find(rel); row && row->size == st->size) copy.hash = row->hash;
    }
    return copy;
  }

  // Whether the task's source, where it can be seen, no longer holds the file.
  [[nodiscard]] bool source_lacks(const std::string& path) const {
    const std::string at = join_path(place_.source_root, path);
    if (platform::stat_no_follow(at)) return false;
    // A source that is not there at all (another machine, a disk away) says nothing.
    auto root = platform::stat_no_follow(place_.source_root);
    return root && root->type == FileType::Directory;
  }

  BackupTask task_;
  RestorePointPlace place_;
  std::string root_name_;
  std::unique_ptr<FolderChain> chain_;
  std::vector<std::string> stamps_;  // newest first
  std::set<std::string> pinned_;     // the stamps kept past thinning and room
  std::unique_ptr<ChecksumIndex> index_;
};

}  // namespace

Result<TaskFinds> find_in_task(const BackupTask& task, const FileQuery& query, std::size_t limit) {
  auto view = BackupView::open(task);
  if (!view) return fail(view.error());
  TaskFinds out;
  if (query.folded.empty() || limit == 0) return out;
  bool more = false;
  // A few more than asked, for rows whose files have gone since.
  const std::set<std::string> paths = view->candidates(query, limit + 16, more);
  for (const auto& path : paths) {
    auto found = view->describe(path);
    if (!found) continue;
    if (out.files.size() == limit) {
      out.truncated = true;
      break;
    }
    out.files.push_back(std::move(*found));
  }
  out.truncated = out.truncated || more;
  return out;
}

Result<FoundFile> versions_of_file(const BackupTask& task, std::string_view path) {
  auto parts = restore_path_parts(path);
  if (!parts) return fail(parts.error());
  if (parts->empty()) return fail(kRestorePathInvalid + lossy_text(path));
  auto view = BackupView::open(task);
  if (!view) return fail(view.error());
  auto found = view->describe(rel_join(*parts));
  if (!found) return fail(kRestorePathMissing + lossy_text(path));
  return std::move(*found);
}

}  // namespace vellum

namespace vellum {

Result<std::string> folder_of_copy(const BackupTask& task, std::string_view path,
                                   const std::optional<std::string>& stamp) {
  auto parts = restore_path_parts(path);
  if (!parts) return fail(parts.error());
  if (parts->empty()) return fail(kRestorePathInvalid + lossy_text(path));
  auto place = locate_restore_point(task, stamp);
  if (!place) return fail(place.error());
  if (!place->only_name.empty() && (parts->size() != 1 || parts->front() != place->only_name)) {
    return fail(kRestorePathMissing + lossy_text(path));
  }
  const std::string rel = rel_join(*parts);
  const auto [parent, name] = split_parent(rel);
  auto folder = reach_in_point(*place, parent);
  if (!folder) return fail(folder.error().not_found ? kRestorePathMissing + lossy_text(path) : folder.error().text);
  auto st = (*folder)->stat_entry(std::string(name));
  if (!st || st->type != FileType::Regular) return fail(kRestorePathMissing + lossy_text(path));
  return join_path(place->target, rel_join(place->rel, parent));
}

}  // namespace vellum
