#include "backup/restore/restore.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "backup/copy/copy_ahead.h"
#include "backup/copy/item_driver.h"
#include "backup/copy/kept_metadata.h"
#include "backup/layout/path_safety.h"
#include "backup/layout/relative_path.h"
#include "backup/layout/temp_name.h"
#include "backup/messages.h"
#include "backup/progress/counting.h"
#include "backup/verify/checksum_index.h"
#include "backup/versions/versions.h"
#include "backup/walk/folder_chain.h"
#include "backup/walk/tree_walk.h"
#include "platform/clock.h"
#include "platform/file_info.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "store/time_text.h"
#include "text/sys_error_text.h"
#include "text/text_case.h"
#include "text/utf8.h"

namespace vellum {

namespace {

using platform::FileType;

// What a restore does with one entry, decided before anything is written.
enum class Step { Make, Replace };

struct RestoreItem {
  const TreeEntry* entry;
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

  std::vector<RestoreItem> plan(const std::vector<TreeEntry>& entries) {
    std::vector<RestoreItem> out;
    for (const TreeEntry& e : entries) {
      if (!missing_.empty() && !e.rel.starts_with(missing_)) missing_.clear();
      if (!left_.empty() && e.rel.starts_with(left_)) continue;
      left_.clear();
      const bool is_dir = e.st.type == FileType::Directory;
      // Where links are not kept, one in the backup is not restored either.
      const bool is_link = e.st.type == FileType::Symlink && platform::links_kept();
      if (e.st.type != FileType::Regular && !is_dir && !is_link) {
        failed(kRestoreSkippedSpecial + lossy_text(e.rel));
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
        failed(folder.error().link
                   ? folder.error().text
                   : kRestoreReadDestinationFailed + dest_.display(parent_rel) + ": " + folder.error().text);
        if (is_dir) left_ = e.rel + "/";
        continue;
      }
      if (!there) {
        out.push_back({&e, Step::Make});
        if (is_dir) missing_ = e.rel + "/";
        if (!is_dir && folder) sweep(parent_rel, **folder);
      } else if (is_dir && there->type == FileType::Directory) {
        // Restored into as it is.
      } else if ((!is_dir && !is_link && there->type == FileType::Regular && there->size == e.st.size &&
                  there->modified == e.st.modified) ||
                 (is_link && there->type == FileType::Symlink && same_link(e, **folder, std::string(name)))) {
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

  // A link already in the destination with the backup link's text.
  static bool same_link(const TreeEntry& e, const platform::Folder& folder, const std::string& name) {
    auto want = e.parent->read_link(e.name);
    auto have = folder.read_link(name);
    return want && have && *want == *have;
  }

  FolderChain dest_;
  bool overwrite_;
  RestoreSummary& s_;
  std::string missing_;  // "<folder>/" the destination lacks
  std::string left_;     // "<folder>/" left alone: nothing goes into it
  std::unordered_set<std::string> swept_;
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
    CopyJobs jobs = copy_jobs(items);
    meter_.applying(
        BackupProgress{request_.task.id, request_.task.name, "applying", {}, 0, items.size(), 0, jobs_bytes_, {}});
    {
      // Sources are opened from the handles the walk reached them by: a
      // link swapped into the backup since then is not followed.
      ItemDriver driver(
          std::move(jobs), cancel_,
          [&items](std::size_t index) {
            const TreeEntry& e = *items[index].entry;
            return worded(e.parent->open_source_entry(e.name));
          },
          CopyOptions{}, meter_);
      std::string left;  // a folder that could not be made: nothing goes into it
      const auto inside_left = [&](std::size_t i) { return !left.empty() && items[i].entry->rel.starts_with(left); };
      const bool whole = driver.run(ItemJobs{
          .make_folder =
              [&](std::size_t i) {
                if (inside_left(i)) return;
                if (items[i].entry->st.type == FileType::Symlink) {
                  restore_link(items[i]);
                } else if (!restore_folder(items[i])) {
                  left = items[i].entry->rel + "/";
                }
              },
          .prepared_folder = [&](std::size_t i,
                                 PreparedItem&) { copy_failed(*items[i].entry, "source is not a regular file"); },
          .put_copy = [&](std::size_t i, const StagedCopy& staged) { return restore_file(items[i], staged); },
          .copy_failed =
              [&](std::size_t i, PreparedItem& p) {
                if (p.kind == PreparedItem::Kind::ParentFailed) {
                  failed(std::move(p.error));
                } else {
                  copy_failed(*items[i].entry, p.error);
                }
              },
          .remove = [](std::size_t) {},
          .pass_over = inside_left,
      });
      if (!whole) s_.cancelled = true;
    }
    finish_folders();
    note_skipped_metadata(skipped_, s_.metadata_skipped, s_.errors);
  }

 private:
  // The items as the copy pipeline's jobs: sources below the point's
  // folder, targets below the destination. Folders carry no source, so
  // nothing is copied past one before it is made.
  CopyJobs copy_jobs(const std::vector<RestoreItem>& items) {
    jobs_.clear();
    jobs_.reserve(items.size());
    for (const RestoreItem& item : items) {
      const TreeEntry& e = *item.entry;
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
      jobs_.push_back(std::move(p));
    }
    // Names that are one file in the backup are one file again.
    pair_hard_links(jobs_);
    jobs_bytes_ = 0;
    for (const PlanItem& p : jobs_) jobs_bytes_ = saturating_add(jobs_bytes_, bytes_to_copy_of(p));
    return CopyJobs{PlanRoots{destination_, source_base_, "", false, false}, jobs_};
  }

  void copy_failed(const TreeEntry& e, const std::string& why) {
    failed(kRestoreCopyFailed + lossy_text(join_path(source_base_, e.rel)) + " -> " + dest_.display(e.rel) + ": " +
           why);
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
  Kept keep_replaced(const TreeEntry& e, const platform::Folder& folder, bool may_stay) {
    const auto place = keeper_.place_of(join_path(destination_, e.rel));
    if (!place) return move_aside(e, folder) ? Kept::Gone : Kept::Failed;
    if (auto failed_text = keeper_.keep(folder, e.name, *place)) {
      failed(kRestoreKeepFailed + dest_.display(e.rel) + " -> " + keeper_.display(*place) + ": " + *failed_text);
      return Kept::Failed;
    }
    const auto there = folder.stat_entry(e.name);
    if (may_stay && there && there->type == FileType::Regular) return Kept::Stays;
    if (auto removed = folder.remove_tree(e.name); !removed) {
      failed(kRestoreKeepFailed + dest_.display(e.rel) + ": " + error_text(removed.error()));
      return Kept::Failed;
    }
    dest_.forget(e.rel);
    return Kept::Gone;
  }

  // Moves what stands at an entry's place into this restore's own version
  // folder of the destination.
  bool move_aside(const TreeEntry& e, const platform::Folder& folder) {
    if (auto moved = vellum::move_aside(folder, e.name, aside_, rel_join(aside_rel_, split_parent(e.rel).first));
        !moved) {
      failed(kRestoreKeepFailed + dest_.display(e.rel) + ": " + moved.error());
      return false;
    }
    dest_.forget(e.rel);
    return true;
  }

  std::expected<FolderRef, std::string> parent_of(const TreeEntry& e) {
    const auto parent_rel = split_parent(e.rel).first;
    auto folder = dest_.reach(parent_rel, true);
    if (folder) return *folder;
    if (folder.error().link) return std::unexpected(std::move(folder.error().text));
    return std::unexpected(kMakeParentFailed + dest_.display(parent_rel) + ": " + folder.error().text);
  }

  // False when the folder is not there to restore into.
  bool restore_folder(const RestoreItem& item) {
    const TreeEntry& e = *item.entry;
    auto parent = parent_of(e);
    if (!parent) {
      failed(std::move(parent.error()));
      return false;
    }
    if (item.step == Step::Replace && keep_replaced(e, **parent, false) == Kept::Failed) return false;
    if (auto made = (*parent)->make_folder(e.name); !made) {
      failed(kMakeFolderFailed + dest_.display(e.rel) + ": " + made.error().text());
      return false;
    }
    made_.push_back(&e);
    return true;
  }

  // Makes a link of the backup again as the link it is, with its text and
  // time; never followed, never written through. What stands at its place
  // was kept first when replacing.
  void restore_link(const RestoreItem& item) {
    const TreeEntry& e = *item.entry;
    auto text = e.parent->read_link(e.name);
    if (!text) {
      copy_failed(e, error_text(text.error()));
      return;
    }
    auto parent = parent_of(e);
    if (!parent) {
      failed(std::move(parent.error()));
      return;
    }
    if (item.step == Step::Replace && keep_replaced(e, **parent, false) == Kept::Failed) return;
    if (auto made = (*parent)->make_link(e.name, *text); !made) {
      if (made.error().code == EEXIST) {
        // Whatever came into the place meanwhile stays.
        ++s_.conflicts;
        s_.conflict_paths.push_back(lossy_text(e.rel));
      } else {
        copy_failed(e, error_text(made.error()));
      }
      return;
    }
    (void)(*parent)->set_link_time(e.name, {static_cast<std::int64_t>(e.st.modified), e.st.modified_nanos});
    ++s_.restored;
  }

  // Puts a staged copy in its place; answers whether it is there.
  bool restore_file(const RestoreItem& item, const StagedCopy& staged) {
    const TreeEntry& e = *item.entry;
    const auto copy_failed_text = [&](const std::string& why) { copy_failed(e, why); };
    skipped_ |= staged.skipped;
    const platform::Folder& folder = *staged.folder;
    if (!matches_index(e, staged)) {
      staged.discard();
      failed(kRestoreCheckFailedText + dest_.display(e.rel));
      return false;
    }
    // The copy was made with the umask narrowing its permissions; a restore gives them back whole.
    if ((e.st.mode & 0777 & umask_) != 0 || (e.st.mode & 07000) != 0) {
      if (auto set = folder.set_mode_and_time(staged.temp, e.st.mode,
                                              {static_cast<std::int64_t>(e.st.modified), e.st.modified_nanos});
          !set) {
        staged.discard();
        copy_failed_text(error_text(set.error()));
        return false;
      }
    }
    const Kept kept = item.step == Step::Replace ? keep_replaced(e, folder, true) : Kept::Gone;
    if (kept == Kept::Failed) {
      staged.discard();
      return false;
    }
    if (kept == Kept::Stays) {
      // The old file is safe among the versions: the new one takes its place in one step.
      if (auto put = platform::rename_entry(folder, staged.temp, folder, e.name); !put) {
        staged.discard();
        copy_failed_text(error_text(put.error()));
        return false;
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
      return false;
    }
    ++s_.restored;
    s_.bytes = saturating_add(s_.bytes, staged.outcome.bytes);
    return true;
  }

  // Whether what was copied is what the index recorded for the backup file.
  // A row the file has outgrown (its time differs) says nothing about it.
  bool matches_index(const TreeEntry& e, const StagedCopy& staged) {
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
      const TreeEntry& e = **it;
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
        failed(kRestoreMetadataFailed + dest_.display(e.rel) + ": " + error_text(kept.error()));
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
  ChecksumIndex* index_;     // the target folder's, when it has one
  std::string point_rel_;    // the point's folder below the target folder
  std::string source_base_;  // the point's folder
  const CancelFlag& cancel_;
  ProgressMeter& meter_;
  RestoreSummary& s_;
  FolderChain dest_;
  FolderChain aside_;  // its own chain: moving aside must not drop dest_'s handles
  std::string aside_rel_;
  std::string destination_;
  std::uint32_t umask_;
  std::vector<const TreeEntry*> made_;
  platform::MetadataSkips skipped_ = 0;  // what the destination did not take
  std::vector<PlanItem> jobs_;           // the items as the copy pipeline reads them
  std::uint64_t jobs_bytes_ = 0;         // what they copy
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

  std::vector<TreeEntry> entries;
  PlanCounters* counters = meter.plan_counters();
  const TreeVisit collect = [&](const TreeEntry& e) {
    if (counters != nullptr) {
      (e.st.type == FileType::Directory ? counters->folders : counters->files).fetch_add(1, std::memory_order_relaxed);
    }
    entries.push_back(e);
  };
  auto failed = [&](std::string message) {
    ++s.failed;
    s.errors.push_back(std::move(message));
  };
  const TreeReport report = [&](const std::string& rel, const std::string& why) {
    failed(kRestoreReadBackupFailed + lossy_text(join_path(place->target, rel_join(place->rel, rel))) + ": " + why);
  };
  for (const auto& parts : distinct_paths(std::move(chosen))) {
    if (parts.empty()) {
      walk_tree(*root, {}, TreeFilter{place->only_name}, collect, report);
      continue;
    }
    const std::string rel = rel_join(parts);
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
    const TreeEntry chosen_entry{rel, *parent, parts.back(), *st};
    collect(chosen_entry);
    walk_below(chosen_entry, collect, report);
  }

  if (auto made = platform::create_directories(platform::path_of_text(*destination)); !made) {
    failed(kRestoreMakeDestinationFailed + error_text(made.error()));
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
