#include "backup/restore.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "backup/checksum_index.h"
#include "backup/copy_ahead.h"
#include "backup/verify.h"
#include "backup/engine.h"
#include "backup/folder_chain.h"
#include "backup/kept_metadata.h"
#include "backup/scanner.h"
#include "backup/temp_name.h"
#include "backup/versions.h"
#include "platform/clock.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "store/time_text.h"
#include "text/text_case.h"
#include "text/utf8.h"
#include "text/sys_error_text.h"

namespace vellum {

namespace {

using platform::FileStat;
using platform::FileType;

std::string rel_join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  out += '/';
  out += b;
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out = rel_join(out, part);
  return out;
}

std::uint64_t elapsed_ms(std::int64_t started_ms) {
  const std::int64_t d = platform::monotonic_ms() - started_ms;
  return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// What a source was, seen from its backup when the source itself is gone.
struct SourceShape {
  std::string root_name;
  bool single_file = false;
  std::string source_root;
};

Result<SourceShape> source_shape(const BackupTask& task, const std::string& target) {
  if (task.source.is_desktop()) {
    auto desktop = desktop_folder();
    if (!desktop) return fail(desktop.error());
    return SourceShape{kDesktopRootName, false, *desktop};
  }
  if (!platform::is_absolute_path(task.source.path)) return fail("源路径必须填写绝对路径");
  const std::string source = platform::normalize_lexical(task.source.path);
  SourceKind kind = SourceKind::Folder;
  if (auto checked = check_source_path(source)) {
    kind = *checked;
  } else if (auto st = platform::stat_no_follow(join_path(target, backup_root_name(task.source, SourceKind::File)));
             st && st->type == FileType::Regular) {
    kind = SourceKind::File;
  }
  SourceShape shape{backup_root_name(task.source, kind), kind == SourceKind::File, source};
  if (shape.single_file) {
    const auto parent = split_parent(source).first;
    shape.source_root = parent.empty() ? std::string("/") : std::string(parent);
  }
  return shape;
}

// An entry of a point's folder, the link not followed.
struct Listed {
  std::string name;
  FileStat st;
};

// The entries of a folder of a point, sorted by their bytes, without the
// temporary files of copies in progress; with only_name, that one alone.
platform::SysResult<std::vector<Listed>> list_point_folder(const platform::Folder& folder, std::string_view only_name) {
  auto listed = folder.list();
  if (!listed) return std::unexpected(listed.error());
  std::vector<Listed> out;
  for (auto& entry : *listed) {
    const std::string_view name = entry.name;
    if (!only_name.empty() ? name != only_name : is_temp_file_name(name)) continue;
    if (!entry.stat) continue;  // gone since it was listed
    out.push_back({std::move(entry.name), *entry.stat});
  }
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

// One entry found below the chosen paths, with the folder that holds it.
struct PointEntry {
  std::string rel;  // raw bytes, relative to the point
  FolderRef parent;
  std::string name;
  FileStat st;
};

// Visits every entry below `folder` in pre-order (a folder before what it
// holds), never entering a link; folders that cannot be read are reported.
template <class Visit, class Report>
void walk_point(const FolderRef& folder, const std::string& rel, std::string_view only_name, Visit& visit,
                Report& report) {
  auto listed = list_point_folder(*folder, only_name);
  if (!listed) {
    report(rel, listed.error().text());
    return;
  }
  for (auto& entry : *listed) {
    std::string child = rel_join(rel, entry.name);
    visit(PointEntry{child, folder, entry.name, entry.st});
    if (entry.st.type != FileType::Directory) continue;
    auto sub = folder->open_folder(entry.name);
    if (!sub) {
      report(child, sub.error().text());
      continue;
    }
    walk_point(std::make_shared<const platform::Folder>(std::move(*sub)), child, {}, visit, report);
  }
}

// The folder of a point at `below` (raw, relative to the point).
std::expected<FolderRef, ReachFailure> reach_in_point(const RestorePointPlace& place, std::string_view below) {
  FolderChain chain(place.target, true, kBackupLinkText);
  return chain.reach(rel_join(place.rel, below), false);
}

RestorePoint totals_of(const RestorePointPlace& place, std::optional<std::string> version) {
  RestorePoint point{std::move(version), 0, 0, std::nullopt};
  auto root = reach_in_point(place, {});
  if (!root) return point;
  auto count = [&](const PointEntry& e) {
    if (e.st.type != FileType::Regular) return;
    ++point.files;
    point.bytes = saturating_add(point.bytes, e.st.size);
    point.newest_modified = std::max(point.newest_modified.value_or(0), e.st.modified);
  };
  auto ignore = [](const std::string&, const std::string&) {};
  walk_point(*root, {}, place.only_name, count, ignore);
  return point;
}

}  // namespace

bool is_version_name(std::string_view name) {
  if (name.size() != 15 || name[8] != '_') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

Result<std::vector<std::string>> restore_path_parts(std::string_view path) {
  const auto refuse = [&] { return fail(kRestorePathInvalid + lossy_text(path)); };
  if (path.find('\0') != std::string_view::npos || path.starts_with('/')) return refuse();
  std::vector<std::string> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") return refuse();
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

Result<RestorePointPlace> locate_restore_point(const BackupTask& task, const std::optional<std::string>& version) {
  if (version && !is_version_name(*version)) return fail(kRestorePointMissing);
  auto target = resolve_target_dir(task.target_dir);
  if (!target) return fail(target.error());
  auto shape = source_shape(task, *target);
  if (!shape) return fail(shape.error());
  RestorePointPlace place;
  place.target = *target;
  place.backup_root = join_path(*target, shape->root_name);
  place.versions_dir = join_path(*target, kVersionsFolder);
  place.source_root = std::move(shape->source_root);
  if (shape->single_file) place.only_name = shape->root_name;
  if (version) {
    place.rel = std::string(kVersionsFolder) + "/" + shape->root_name + "/" + *version;
  } else if (!shape->single_file) {
    place.rel = shape->root_name;
  }
  return place;
}

Result<std::vector<RestorePoint>> list_restore_points(const BackupTask& task) {
  auto place = locate_restore_point(task, std::nullopt);
  if (!place) return fail(place.error());
  std::vector<RestorePoint> points{totals_of(*place, std::nullopt)};

  const std::string root_name(split_parent(place->backup_root).second);
  FolderChain chain(place->target, true, kBackupLinkText);
  auto versions = chain.reach(std::string(kVersionsFolder) + "/" + root_name, false);
  if (!versions) return points;
  auto listed = list_point_folder(**versions, {});
  if (!listed) return points;
  std::vector<std::string> names;
  for (const auto& entry : *listed) {
    if (entry.st.type == FileType::Directory && is_version_name(entry.name)) names.push_back(entry.name);
  }
  std::sort(names.rbegin(), names.rend());
  for (auto& name : names) {
    auto at = locate_restore_point(task, name);
    if (at) points.push_back(totals_of(*at, std::move(name)));
  }
  return points;
}

Result<std::vector<BrowseEntry>> browse_restore_point(const BackupTask& task, const std::optional<std::string>& version,
                                                      std::string_view path) {
  auto parts = restore_path_parts(path);
  if (!parts) return fail(parts.error());
  auto place = locate_restore_point(task, version);
  if (!place) return fail(place.error());
  auto root = reach_in_point(*place, {});
  if (!root) return fail(root.error().not_found ? kRestorePointMissing : root.error().text);
  if (!parts->empty() && !place->only_name.empty() && (*parts)[0] != place->only_name) {
    return fail(kRestorePathMissing + std::string(path));
  }
  auto folder = reach_in_point(*place, joined(*parts));
  if (!folder) {
    const ReachFailure& why = folder.error();
    if (why.link) return fail(why.text);
    if (why.not_found) {
      // ENOTDIR too: tell a file that was asked to be opened from a gap.
      auto parent = reach_in_point(*place, split_parent(joined(*parts)).first);
      if (parent && (*parent)->stat_entry(parts->back())) return fail(kRestoreNotFolder + std::string(path));
      return fail(kRestorePathMissing + std::string(path));
    }
    return fail(why.text);
  }
  auto listed = list_point_folder(**folder, parts->empty() ? place->only_name : std::string());
  if (!listed) return fail(listed.error().text());
  std::vector<BrowseEntry> out;
  for (const auto& entry : *listed) {
    if (entry.st.type != FileType::Directory && entry.st.type != FileType::Regular) continue;
    out.push_back({lossy_text(entry.name), entry.st.type == FileType::Directory, entry.st.size, entry.st.modified});
  }
  std::stable_sort(out.begin(), out.end(), [](const BrowseEntry& a, const BrowseEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  return out;
}

namespace {

// What a restore does with one entry, decided before anything is written.
enum class Step { Make, Replace };

struct RestoreItem {
  const PointEntry* entry;
  Step step;
};

// Decides, entry by entry in walk order, what the destination needs: below
// a folder it lacks everything is new and nothing is looked at; what is
// there already is skipped (same file), merged into (a folder), left alone
// as a conflict or, with overwrite, replaced.
class RestorePlanner {
 public:
  RestorePlanner(const std::string& destination, bool overwrite, RestoreSummary& summary)
      : dest_(destination, true, kDestinationLinkText), overwrite_(overwrite), s_(summary) {}

  std::vector<RestoreItem> plan(const std::vector<PointEntry>& entries) {
    std::vector<RestoreItem> out;
    for (const PointEntry& e : entries) {
      if (!missing_.empty() && !e.rel.starts_with(missing_)) missing_.clear();
      if (!left_.empty() && e.rel.starts_with(left_)) continue;
      left_.clear();
      const bool is_dir = e.st.type == FileType::Directory;
      if (e.st.type != FileType::Regular && !is_dir) {
        failed("备份中的链接或特殊文件未恢复: " + lossy_text(e.rel));
        continue;
      }
      if (!missing_.empty()) {
        out.push_back({&e, Step::Make});
        continue;
      }
      const auto [parent_rel, name] = split_parent(e.rel);
      auto folder = dest_.reach(parent_rel, false);
      platform::StatResult there = std::unexpected(platform::SysError{ENOENT});
      if (folder) {
        there = (*folder)->stat_entry(std::string(name));
      } else if (!folder.error().not_found) {
        failed(folder.error().link ? folder.error().text
                                   : "读取恢复目标失败 " + dest_.display(parent_rel) + ": " + folder.error().text);
        if (is_dir) left_ = e.rel + "/";
        continue;
      }
      if (!there) {
        out.push_back({&e, Step::Make});
        if (is_dir) missing_ = e.rel + "/";
        if (!is_dir && folder) sweep(parent_rel, **folder);
      } else if (is_dir && there->type == FileType::Directory) {
        // Restored into as it is.
      } else if (!is_dir && there->type == FileType::Regular && there->size == e.st.size &&
                 there->modified == e.st.modified) {
        ++s_.skipped;
      } else if (!overwrite_) {
        ++s_.conflicts;
        s_.conflict_paths.push_back(lossy_text(e.rel));
        if (is_dir) left_ = e.rel + "/";
      } else {
        out.push_back({&e, Step::Replace});
        if (is_dir) missing_ = e.rel + "/";
        if (!is_dir) sweep(parent_rel, **folder);
      }
    }
    return out;
  }

 private:
  // A restore killed while copying left its temporary file beside the file
  // it was restoring; when a restore writes into that folder again, those
  // go first (regular files named as this program names them, nothing else).
  void sweep(std::string_view rel, const platform::Folder& folder) {
    if (!swept_.insert(std::string(rel)).second) return;
    auto listed = folder.list();
    if (!listed) return;
    for (const auto& entry : *listed) {
      if (is_temp_file_name(entry.name) && entry.stat && entry.stat->type == FileType::Regular) {
        folder.remove_file_quietly(entry.name);
      }
    }
  }

  void failed(std::string message) {
    ++s_.failed;
    s_.errors.push_back(std::move(message));
  }

  FolderChain dest_;
  bool overwrite_;
  RestoreSummary& s_;
  std::string missing_;  // "<folder>/" the destination lacks
  std::string left_;     // "<folder>/" left alone: nothing goes into it
  std::unordered_set<std::string> swept_;
};

// What a restore replaces inside a task's source is kept among that task's
// versions on its backup disk, in a version folder named like a run's, so
// that it is listed as a restore point and undoing the restore is another
// restore. Nothing is put into the source itself: a folder there would be
// backed up by the next run. Anything else replaced goes to the
// destination's own folder, as before.
class ReplacedKeeper {
 public:
  // `tasks`: the restore's own task first; a source found in none is left to the caller.
  ReplacedKeeper(const std::vector<BackupTask>& tasks, const CancelFlag& cancel) : cancel_(cancel) {
    for (const auto& task : tasks) {
      auto target = resolve_target_dir(task.target_dir);
      if (!target) continue;
      auto shape = source_shape(task, *target);
      if (!shape) continue;
      std::string path = shape->single_file ? platform::normalize_lexical(task.source.path) : shape->source_root;
      if (auto canonical = platform::canonical_path(path)) path = std::move(*canonical);
      sources_.push_back(std::make_unique<Source>(std::move(path), std::move(shape->root_name), std::move(*target)));
    }
  }

  // Whether an entry at this path (canonical folder, then names) lies in a
  // task's source; answers its path in that task's version folder then.
  struct Place {
    std::size_t source = 0;
    std::string version_rel;  // below the task's target folder
  };
  std::optional<Place> place_of(const std::string& path) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      Source& src = *sources_[i];
      if (!path_contains(src.path, path)) continue;
      std::string disk_rel = src.root_name;
      if (path.size() > src.path.size()) {
        disk_rel += '/';
        disk_rel.append(path, src.path.size() + (src.path.ends_with('/') ? 0 : 1));
      }
      if (src.stamp.empty()) src.stamp = next_version_stamp(src.target, src.root_name, platform::now_wall());
      return Place{i, version_path_of(disk_rel, src.stamp)};
    }
    return std::nullopt;
  }

  // Copies the entry `name` of `folder` (a file, or a folder with all it
  // holds) to its place among the versions. Answers the failure's text.
  std::optional<std::string> keep(const platform::Folder& folder, const std::string& name, const Place& place) {
    return copy_entry(folder, name, sources_[place.source]->chain, place.version_rel);
  }

  // The version folder's path of an entry, as users read it.
  std::string display(const Place& place) const { return sources_[place.source]->chain.display(place.version_rel); }

 private:
  struct Source {
    Source(std::string p, std::string r, std::string t)
        : path(std::move(p)), root_name(std::move(r)), target(t), chain(std::move(t), true, kTargetLinkText) {}
    std::string path;  // the source folder or file, canonical when it exists
    std::string root_name;
    std::string target;
    std::string stamp;  // chosen when first needed
    FolderChain chain;  // below the task's target folder
  };

  std::optional<std::string> copy_entry(const platform::Folder& from, const std::string& name, FolderChain& chain,
                                        const std::string& rel) {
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
        if (auto failed = copy_entry(*inner, entry.name, chain, rel + "/" + entry.name)) return failed;
      }
      return std::nullopt;
    }
    if (st->type != FileType::Regular) return std::string("not a regular file or folder");
    const auto [folder_rel, file_name] = split_parent(rel);
    auto to = chain.reach(folder_rel, true);
    if (!to) return to.error().text;
    auto src = from.open_source_entry(name);
    if (!src) return error_text(src.error());
    const StagedCopy staged = stage_copy(std::move(*src), *to, std::string(file_name), cancel_, false);
    if (staged.outcome.kind != CopyOutcome::Kind::Copied) return staged.outcome.error;
    const CopyOutcome put = commit_copy(staged, **to, std::string(file_name), nullptr);
    if (put.kind != CopyOutcome::Kind::Copied) return put.error;
    return std::nullopt;
  }

  const CancelFlag& cancel_;
  std::vector<std::unique_ptr<Source>> sources_;
};

// Carries a restore's items out in order. File copies are made ahead into
// their temporary files by a thread of their own (CopyAhead, as for a run);
// folders, moving replaced entries aside and every rename happen here.
class Restorer {
 public:
  Restorer(const RestoreRequest& request, const CancelFlag& cancel, ProgressMeter& meter, std::string source_base,
           std::string destination, RestoreSummary& summary, ChecksumIndex* index, std::string point_rel)
      : keeper_(keeper_tasks(request), cancel),
        request_(request),
        index_(index),
        point_rel_(std::move(point_rel)),
        source_base_(std::move(source_base)),
        cancel_(cancel),
        meter_(meter),
        s_(summary),
        dest_(destination, true, kDestinationLinkText),
        aside_(destination, true, kDestinationLinkText),
        aside_rel_(std::string(kVersionsFolder) + "/restore-" +
                   format_local(platform::to_local(platform::now_wall()), "%Y%m%d_%H%M%S")),
        destination_(std::move(destination)),
        umask_(platform::process_umask()) {}

  void run(const std::vector<RestoreItem>& items) {
    const BackupPlan plan = copy_plan(items);
    meter_.applying(
        BackupProgress{request_.task.id, request_.task.name, "applying", {}, 0, items.size(), 0, plan.bytes_to_copy, {}});
    {
      // Sources are opened from the handles the walk reached them by: a
      // link swapped into the backup since then is not followed.
      CopyAhead ahead(
          plan, cancel_,
          [&items](std::size_t index) {
            const PointEntry& e = *items[index].entry;
            return worded(e.parent->open_source_entry(e.name));
          },
          CopyOptions{}, meter_.streamed_bytes());
      std::string left;  // a folder that could not be made: nothing goes into it
      std::size_t i = 0;
      for (; i < items.size(); ++i) {
        if (cancel_requested(cancel_)) {
          s_.cancelled = true;
          break;
        }
        const RestoreItem& item = items[i];
        const PointEntry& e = *item.entry;
        meter_.item(i, plan.items[i].relative_path, bytes_to_copy_of(plan.items[i]));
        const bool inside_left = !left.empty() && e.rel.starts_with(left);
        if (!CopyAhead::prepares(plan.items[i])) {
          if (!inside_left && !restore_folder(item)) left = e.rel + "/";
        } else if (inside_left) {
          ahead.take(i).staged.discard();
        } else if (!restore_file(item, ahead.take(i))) {
          break;
        } else if (committed_) {
          ahead.committed(i, last_committed_);
        }
        ahead.applied(i + 1);
      }
      if (i == items.size()) meter_.finish();
    }
    finish_folders();
    note_skipped_metadata(skipped_, s_.metadata_skipped, s_.errors);
  }

 private:
  // The items as a plan the copy-ahead thread reads: sources below the
  // point's folder, targets below the destination. Folders carry no source,
  // so nothing is copied past one before it is made.
  BackupPlan copy_plan(const std::vector<RestoreItem>& items) const {
    BackupPlan plan;
    plan.roots = PlanRoots{destination_, source_base_, "", false, false};
    plan.items.reserve(items.size());
    for (const RestoreItem& item : items) {
      const PointEntry& e = *item.entry;
      PlanItem p;
      p.action = item.step == Step::Replace ? PlanAction::Update : PlanAction::Create;
      p.relative_path = lossy_text(e.rel);
      if (p.relative_path != e.rel) p.raw_relative_path = e.rel;
      p.target_path = dest_.display(e.rel);
      if (e.st.type == FileType::Regular) {
        p.size = e.st.size;
        p.source_path = lossy_text(join_path(source_base_, e.rel));
        p.holes = e.st.allocated < e.st.size ? e.st.size - e.st.allocated : 0;
        p.device = e.st.device;
        p.inode = e.st.inode;
        p.links = e.st.links;
      }
      plan.items.push_back(std::move(p));
    }
    // Names that are one file in the backup are one file again.
    pair_hard_links(plan.items);
    for (const PlanItem& p : plan.items) plan.bytes_to_copy = saturating_add(plan.bytes_to_copy, bytes_to_copy_of(p));
    return plan;
  }

  void failed(std::string message) {
    ++s_.failed;
    s_.errors.push_back(std::move(message));
  }

  // Keeps what stands at an entry's place, so that overwriting can be
  // undone. Inside a task's source it is copied among that task's versions;
  // with `may_stay` a file is then left for the caller to rename over
  // (answered Stays), anything else is removed. Elsewhere it is moved into
  // this restore's own folder of the destination.
  enum class Kept { Failed, Gone, Stays };
  Kept keep_replaced(const PointEntry& e, const platform::Folder& folder, bool may_stay) {
    const auto place = keeper_.place_of(join_path(destination_, e.rel));
    if (!place) return move_aside(e, folder) ? Kept::Gone : Kept::Failed;
    if (auto failed_text = keeper_.keep(folder, e.name, *place)) {
      failed("移入版本目录失败 " + dest_.display(e.rel) + " -> " + keeper_.display(*place) + ": " + *failed_text);
      return Kept::Failed;
    }
    const auto there = folder.stat_entry(e.name);
    if (may_stay && there && there->type == FileType::Regular) return Kept::Stays;
    if (auto removed = folder.remove_tree(e.name); !removed) {
      failed("移入版本目录失败 " + dest_.display(e.rel) + ": " + error_text(removed.error()));
      return Kept::Failed;
    }
    dest_.forget(e.rel);
    return Kept::Gone;
  }

  // Moves what stands at an entry's place into this restore's own version
  // folder of the destination.
  bool move_aside(const PointEntry& e, const platform::Folder& folder) {
    auto keep = aside_.reach(rel_join(aside_rel_, split_parent(e.rel).first), true);
    if (!keep) {
      failed("移入版本目录失败 " + dest_.display(e.rel) + ": " + keep.error().text);
      return false;
    }
    if (auto moved = platform::rename_entry(folder, e.name, **keep, e.name); !moved) {
      failed("移入版本目录失败 " + dest_.display(e.rel) + ": " + error_text(moved.error()));
      return false;
    }
    dest_.forget(e.rel);
    return true;
  }

  std::expected<FolderRef, std::string> parent_of(const PointEntry& e) {
    const auto parent_rel = split_parent(e.rel).first;
    auto folder = dest_.reach(parent_rel, true);
    if (folder) return *folder;
    if (folder.error().link) return std::unexpected(std::move(folder.error().text));
    return std::unexpected("创建父目录失败 " + dest_.display(parent_rel) + ": " + folder.error().text);
  }

  // False when the folder is not there to restore into.
  bool restore_folder(const RestoreItem& item) {
    const PointEntry& e = *item.entry;
    auto parent = parent_of(e);
    if (!parent) {
      failed(std::move(parent.error()));
      return false;
    }
    if (item.step == Step::Replace && keep_replaced(e, **parent, false) == Kept::Failed) return false;
    if (auto made = (*parent)->make_folder(e.name); !made) {
      failed("创建目录失败 " + dest_.display(e.rel) + ": " + made.error().text());
      return false;
    }
    made_.push_back(&e);
    return true;
  }

  // False when the restore must stop (cancelled).
  bool restore_file(const RestoreItem& item, PreparedItem prepared) {
    committed_ = false;
    const PointEntry& e = *item.entry;
    const auto copy_failed_text = [&](const std::string& why) {
      failed("恢复失败 " + lossy_text(join_path(source_base_, e.rel)) + " -> " + dest_.display(e.rel) + ": " + why);
    };
    switch (prepared.kind) {
      case PreparedItem::Kind::Staged:
        break;
      case PreparedItem::Kind::Cancelled:
        s_.cancelled = true;
        return false;
      case PreparedItem::Kind::ParentFailed:
        failed(std::move(prepared.error));
        return true;
      case PreparedItem::Kind::Folder:
        copy_failed_text("source is not a regular file");
        return true;
      case PreparedItem::Kind::Failed:
        copy_failed_text(prepared.error);
        return true;
    }
    const StagedCopy& staged = prepared.staged;
    skipped_ |= staged.skipped;
    if (cancel_requested(cancel_)) {
      staged.discard();
      s_.cancelled = true;
      return false;
    }
    const platform::Folder& folder = *staged.folder;
    if (!matches_index(e, staged)) {
      staged.discard();
      failed(kRestoreCheckFailedText + dest_.display(e.rel));
      return true;
    }
    // The copy was made with the umask narrowing its permissions; a restore gives them back whole.
    if ((e.st.mode & 0777 & umask_) != 0 || (e.st.mode & 07000) != 0) {
      if (auto set = folder.set_mode_and_time(staged.temp, e.st.mode,
                                              {static_cast<std::int64_t>(e.st.modified), e.st.modified_nanos});
          !set) {
        staged.discard();
        copy_failed_text(error_text(set.error()));
        return true;
      }
    }
    const Kept kept = item.step == Step::Replace ? keep_replaced(e, folder, true) : Kept::Gone;
    if (kept == Kept::Failed) {
      staged.discard();
      return true;
    }
    if (kept == Kept::Stays) {
      // The old file is safe among the versions: the new one takes its place in one step.
      if (auto put = platform::rename_entry(folder, staged.temp, folder, e.name); !put) {
        staged.discard();
        copy_failed_text(error_text(put.error()));
        return true;
      }
    } else if (auto put = platform::rename_entry(folder, staged.temp, folder, e.name, platform::OnExisting::Refuse);
               !put) {
      // Never replaces: whatever came into the place meanwhile stays.
      staged.discard();
      if (put.error().code == EEXIST) {
        ++s_.conflicts;
        s_.conflict_paths.push_back(lossy_text(e.rel));
      } else {
        copy_failed_text(put.error().text());
      }
      return true;
    }
    ++s_.restored;
    s_.bytes = saturating_add(s_.bytes, staged.outcome.bytes);
    committed_ = true;
    last_committed_ = staged;
    return true;
  }

  // Whether what was copied is what the index recorded for the backup file.
  // A row the file has outgrown (its time differs) says nothing about it.
  bool matches_index(const PointEntry& e, const StagedCopy& staged) {
    if (index_ == nullptr) return true;
    const auto row = index_->find(rel_join(point_rel_, e.rel));
    if (!row || row->modified != platform::WallTime{static_cast<std::int64_t>(e.st.modified), e.st.modified_nanos}) {
      return true;
    }
    return row->size == staged.size && row->hash == staged.hash;
  }

  // Folders get their own times and permissions last, deepest first: what
  // was written into them would change the time, and a read-only folder
  // could not have been filled.
  void finish_folders() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      const PointEntry& e = **it;
      auto parent = dest_.reach(split_parent(e.rel).first, false);
      if (!parent) continue;
      (void)(*parent)->set_mode_and_time(e.name, e.st.mode,
                                         {static_cast<std::int64_t>(e.st.modified), e.st.modified_nanos});
      // Owner, attributes and ACLs as the backup's folder has them; the
      // default ACL only now, so files restored inside kept their own.
      auto source = e.parent->open_source_entry(e.name);
      auto made = (*parent)->open_folder(e.name);
      if (!source || !source->is_directory || !source->file.is_open() || !made) continue;
      const platform::FileHandle target = platform::open_folder_for_metadata(made->fd());
      if (!target.is_open()) continue;
      auto kept = platform::copy_metadata(source->file.get(), target.get(), source->owner, source->group, false);
      if (kept) {
        skipped_ |= kept->skipped;
      } else {
        failed("恢复属性失败 " + dest_.display(e.rel) + ": " + error_text(kept.error()));
      }
    }
  }

  // The restore's own task first, then every other one.
  static std::vector<BackupTask> keeper_tasks(const RestoreRequest& request) {
    std::vector<BackupTask> tasks{request.task};
    for (const auto& task : request.tasks) {
      if (task.id != request.task.id) tasks.push_back(task);
    }
    return tasks;
  }

  ReplacedKeeper keeper_;
  const RestoreRequest& request_;
  ChecksumIndex* index_;   // the target folder's, when it has one
  std::string point_rel_;  // the point's folder below the target folder
  std::string source_base_;  // the point's folder
  const CancelFlag& cancel_;
  ProgressMeter& meter_;
  RestoreSummary& s_;
  FolderChain dest_;
  FolderChain aside_;  // its own chain: moving aside must not drop dest_'s handles
  std::string aside_rel_;
  std::string destination_;
  std::uint32_t umask_;
  std::vector<const PointEntry*> made_;
  platform::MetadataSkips skipped_ = 0;  // what the destination did not take
  bool committed_ = false;               // the last file restored is in place
  StagedCopy last_committed_;            // and what it was
};

// The chosen paths without those inside another chosen folder (or equal to one).
std::vector<std::vector<std::string>> distinct_paths(std::vector<std::vector<std::string>> paths) {
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<std::string>> out;
  for (auto& p : paths) {
    if (!out.empty() && p.size() >= out.back().size() && std::equal(out.back().begin(), out.back().end(), p.begin())) {
      continue;
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

Result<RestoreSummary> execute_restore(const RestoreRequest& request, const CancelFlag& cancel, RunObserver& observer) {
  const std::int64_t started = platform::monotonic_ms();
  if (request.paths.empty()) return fail(kRestoreNothingChosen);
  std::vector<std::vector<std::string>> chosen;
  for (const auto& path : request.paths) {
    auto parts = restore_path_parts(path);
    if (!parts) return fail(parts.error());
    chosen.push_back(std::move(*parts));
  }
  auto place = locate_restore_point(request.task, request.version);
  if (!place) return fail(place.error());

  const std::string wanted = request.destination.value_or(place->source_root);
  if (!platform::is_absolute_path(wanted)) return fail(kRestoreDestinationRelative);
  auto destination = resolve_target_dir(platform::normalize_lexical(wanted));
  if (!destination) return fail(destination.error());
  const std::string dest_key = to_lower_full(*destination);
  if (path_contains(to_lower_full(place->backup_root), dest_key) ||
      path_contains(to_lower_full(place->versions_dir), dest_key) ||
      (!place->only_name.empty() && dest_key == to_lower_full(place->target))) {
    return fail(kRestoreDestinationInBackup);
  }
  auto root = reach_in_point(*place, {});
  if (!root) return fail(root.error().not_found ? kRestorePointMissing : root.error().text);

  RestoreSummary s;
  s.task_id = request.task.id;
  s.task_name = request.task.name;
  s.destination = lossy_text(*destination);
  s.version = request.version;
  ProgressMeter meter(observer);
  meter.planning(request.task.id, request.task.name);

  std::vector<PointEntry> entries;
  PlanCounters* counters = meter.plan_counters();
  auto collect = [&](PointEntry e) {
    if (counters != nullptr) {
      (e.st.type == FileType::Directory ? counters->folders : counters->files).fetch_add(1, std::memory_order_relaxed);
    }
    entries.push_back(std::move(e));
  };
  auto failed = [&](std::string message) {
    ++s.failed;
    s.errors.push_back(std::move(message));
  };
  auto report = [&](const std::string& rel, const std::string& why) {
    failed("读取备份失败 " + lossy_text(join_path(place->target, rel_join(place->rel, rel))) + ": " + why);
  };
  for (const auto& parts : distinct_paths(std::move(chosen))) {
    if (parts.empty()) {
      walk_point(*root, {}, place->only_name, collect, report);
      continue;
    }
    const std::string rel = joined(parts);
    const std::string text = lossy_text(rel);
    if (!place->only_name.empty() && parts[0] != place->only_name) {
      failed(kRestorePathMissing + text);
      continue;
    }
    auto parent = reach_in_point(*place, split_parent(rel).first);
    auto st = parent ? (*parent)->stat_entry(parts.back())
                     : platform::StatResult(std::unexpected(platform::SysError{ENOENT}));
    if (!parent && parent.error().link) {
      failed(parent.error().text);
      continue;
    }
    if (!st) {
      failed(kRestorePathMissing + text);
      continue;
    }
    collect(PointEntry{rel, *parent, parts.back(), *st});
    if (st->type != FileType::Directory) continue;
    auto sub = (*parent)->open_folder(parts.back());
    if (!sub) {
      report(rel, sub.error().text());
      continue;
    }
    walk_point(std::make_shared<const platform::Folder>(std::move(*sub)), rel, {}, collect, report);
  }

  if (auto made = platform::create_directories(*destination); !made) {
    failed("无法创建恢复目标目录: " + error_text(made.error()));
  } else {
    const std::vector<RestoreItem> items = RestorePlanner(*destination, request.overwrite, s).plan(entries);
    // Only an index that is there is read: a restore makes none on the backup disk.
    std::unique_ptr<ChecksumIndex> index;
    if (platform::stat_no_follow(join_path(place->target, kIndexFileName))) {
      if (auto opened = open_checksum_index(place->target)) index = std::move(*opened);
    }
    Restorer(request, cancel, meter, join_path(place->target, place->rel), *destination, s, index.get(), place->rel)
        .run(items);
  }
  s.success = !s.cancelled && s.failed == 0;
  s.duration_ms = elapsed_ms(started);
  return s;
}

}  // namespace vellum
