#include "backup/verify/verify.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "backup/copy/staged_copy.h"
#include "backup/layout/relative_path.h"
#include "backup/layout/temp_name.h"
#include "backup/messages.h"
#include "backup/progress/counting.h"
#include "backup/progress/progress_meter.h"
#include "backup/restore/restore_points.h"
#include "backup/versions/versions.h"
#include "backup/walk/folder_chain.h"
#include "backup/walk/tree_walk.h"
#include "platform/clock.h"
#include "platform/content_hash.h"
#include "platform/file_info.h"
#include "platform/folder.h"
#include "platform/random.h"
#include "text/sys_error_text.h"
#include "text/utf8.h"

namespace vellum {

namespace {

using platform::FileType;

// Where a task's backup lies, and the paths of its rows.
struct BackupPlace {
  std::string target;       // the resolved target folder
  std::string root;         // the backup root's name (a folder, or a single file)
  std::string source_root;  // where the source's entries hang from
  [[nodiscard]] std::string versions_rel() const { return std::string(kVersionsFolder) + "/" + root; }
  [[nodiscard]] std::string full(std::string_view rel) const { return lossy_text(join_path(target, rel)); }
  // The source file a row's path was copied from: below the root, or below
  // the run's stamp in the versions.
  [[nodiscard]] std::optional<std::string> source_below(std::string_view rel) const {
    if (rel == root) return root;
    if (rel.starts_with(root + "/")) return std::string(rel.substr(root.size() + 1));
    const std::string versions = versions_rel() + "/";
    if (!rel.starts_with(versions)) return std::nullopt;
    const std::string_view rest = rel.substr(versions.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(slash + 1));
  }
  // The version folder a row lies in, when it lies in one.
  [[nodiscard]] std::optional<std::string> stamp_of(std::string_view rel) const {
    const std::string versions = versions_rel() + "/";
    if (!rel.starts_with(versions)) return std::nullopt;
    const std::string_view rest = rel.substr(versions.size());
    return std::string(rest.substr(0, rest.find('/')));
  }
};

Result<BackupPlace> locate_backup(const BackupTask& task) {
  auto place = locate_restore_point(task, std::nullopt);
  if (!place) return fail(place.error());
  const bool single = !place->only_name.empty();
  return BackupPlace{place->target, single ? place->only_name : place->rel, place->source_root};
}

std::vector<IndexRow> rows_of(ChecksumIndex& index, const BackupPlace& place) {
  auto rows = index.rows_under(place.root);
  auto versions = index.rows_under(place.versions_rel());
  rows.insert(rows.end(), std::make_move_iterator(versions.begin()), std::make_move_iterator(versions.end()));
  return rows;
}

// The version folders of the backup that are on the disk now.
// Nothing when the versions folder could not be read: then no row of it is
// taken for one of a version folder removed.
std::optional<std::unordered_set<std::string>> present_stamps(FolderChain& targets, const BackupPlace& place) {
  std::unordered_set<std::string> out;
  auto folder = targets.reach(place.versions_rel(), false);
  if (!folder) return folder.error().not_found ? std::optional(out) : std::nullopt;
  auto listed = (*folder)->list();
  if (!listed) return std::nullopt;
  for (auto& entry : *listed) out.insert(std::move(entry.name));
  return out;
}

// A file of the backup found on the disk.
struct Found {
  std::string rel;
  FolderRef parent;
  std::string name;
  std::uint64_t size = 0;
};

void walk(const BackupPlace& place, const FolderRef& folder, const std::string& rel, std::vector<Found>& out,
          std::vector<std::string>& errors) {
  walk_tree(
      folder, rel, {},
      [&](const TreeEntry& e) {
        // A link is checked as itself: its text against its row.
        if (e.st.type == FileType::Regular || (e.st.type == FileType::Symlink && platform::links_kept())) {
          out.push_back({e.rel, e.parent, e.name, e.st.size});
        }
      },
      [&](const std::string& at, const std::string& why) {
        errors.push_back(kReadFailed + place.full(at) + ": " + why);
      });
}

// Every file of the backup and its versions, in path order.
std::vector<Found> find_files(const BackupPlace& place, std::vector<std::string>& errors) {
  std::vector<Found> out;
  auto target = platform::Folder::open(place.target, true);
  if (!target) {
    errors.push_back(kReadFailed + lossy_text(place.target) + ": " + target.error().text());
    return out;
  }
  const auto top = std::make_shared<const platform::Folder>(std::move(*target));
  if (auto st = top->stat_entry(place.root); st && st->type == FileType::Regular) {
    out.push_back({place.root, top, place.root, st->size});
  } else if (st && st->type == FileType::Directory) {
    if (auto root = top->open_folder(place.root)) {
      walk(place, std::make_shared<const platform::Folder>(std::move(*root)), place.root, out, errors);
    } else {
      errors.push_back(kReadFailed + place.full(place.root) + ": " + root.error().text());
    }
  }
  if (auto versions = top->open_folder(kVersionsFolder)) {
    if (auto mine = versions->open_folder(place.root)) {
      walk(place, std::make_shared<const platform::Folder>(std::move(*mine)), place.versions_rel(), out, errors);
    } else if (!mine.error().not_found()) {
      errors.push_back(kReadFailed + place.full(place.versions_rel()) + ": " + mine.error().text());
    }
  }
  std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.rel < b.rel; });
  return out;
}

enum class Verdict { Good, Damaged, Recorded, Unreadable, Stopped };

constexpr const char* kNotRegularText = "not a regular file";

// Whether the file at `rel` (below the target) or the source file below
// `base` holds exactly the row's bytes; the folder holding it when it does.
std::optional<FolderRef> holds_row(FolderChain& chain, std::string_view rel, const IndexRow& row, bool same_time,
                                   const CancelFlag& cancel) {
  const auto [parent_rel, name] = split_parent(rel);
  auto folder = chain.reach(parent_rel, false);
  if (!folder) return std::nullopt;
  auto hashed = platform::hash_entry((*folder)->fd(), std::string(name), cancel.get());
  if (!hashed || hashed->hash != row.hash || hashed->size != row.size) return std::nullopt;
  if (same_time && hashed->modified != row.modified) return std::nullopt;
  return *folder;
}

// Whether the source file of a backup's own file holds exactly these bytes.
bool source_holds(const BackupPlace& place, std::string_view rel, const platform::HashedFile& bytes,
                  const CancelFlag& cancel) {
  const auto below = place.source_below(rel);
  if (!below || place.stamp_of(rel)) return false;
  FolderChain sources(place.source_root, true, kSourceLinkText);
  const IndexRow want{{}, bytes.size, bytes.modified, bytes.hash, 0};
  return holds_row(sources, *below, want, false, cancel).has_value();
}

// Hashes one file and holds it against its row; `error` gets the system's
// text of a file that cannot be read.
Verdict check_file(ChecksumIndex& index, const BackupPlace& place, const platform::Folder& folder,
                   const std::string& name, const std::string& rel, const IndexRow* row, const CancelFlag& cancel,
                   std::uint64_t& bytes, std::string& error) {
  auto hashed = platform::hash_entry(folder.fd(), name, cancel.get());
  if (!hashed) {
    if (cancel_requested(cancel)) return Verdict::Stopped;
    const bool odd = hashed.error().reason == platform::SysReason::NotRegular;
    error = odd ? std::string(kNotRegularText) : error_text(hashed.error());
    return Verdict::Unreadable;
  }
  bytes += hashed->size;
  const std::int64_t now = platform::now_wall().seconds;
  // A row written for a copy that a killed run (or one whose index could not
  // be written) left unrecorded describes the file that copy replaced; a
  // source changed in place may keep its time. A file of the backup that
  // holds what its source holds now is such a copy, never damage.
  const bool differs = row != nullptr && (row->size != hashed->size || row->hash != hashed->hash);
  if (row != nullptr && row->modified == hashed->modified && differs && !source_holds(place, rel, *hashed, cancel)) {
    return Verdict::Damaged;
  }
  if (row != nullptr && row->modified == hashed->modified && !differs) {
    index.mark_checked(rel, now);
    return Verdict::Good;
  }
  // No row, or one the file has outgrown: what the disk holds now is recorded.
  index.put(IndexRow{rel, hashed->size, hashed->modified, hashed->hash, now});
  return row == nullptr ? Verdict::Recorded : Verdict::Good;
}

// The files seen in the version folders, by their source path and bytes,
// gathered from the index once and only when asked: whether a row of the
// backup itself has its bytes, from the same source path, among them.
class VersionCopies {
 public:
  VersionCopies(ChecksumIndex& index, const BackupPlace& place, const std::unordered_set<std::string>& seen)
      : index_(index), place_(place), seen_(seen) {}

  bool hold(const IndexRow& row) {
    if (place_.stamp_of(row.path)) return false;
    if (!keys_) {
      keys_.emplace();
      for (const auto& kept : index_.rows_under(place_.versions_rel())) {
        if (seen_.contains(kept.path)) keys_->insert(key(kept));
      }
    }
    return keys_->contains(key(row));
  }

 private:
  [[nodiscard]] std::string key(const IndexRow& row) const {
    return place_.source_below(row.path).value_or(std::string()) + '\0' + row.hash.hex();
  }

  ChecksumIndex& index_;
  const BackupPlace& place_;
  const std::unordered_set<std::string>& seen_;
  std::optional<std::unordered_set<std::string>> keys_;
};

bool in_portion(std::string_view rel, const std::optional<VerifyPortion>& portion) {
  return !portion || platform::hash64(rel) % portion->n == portion->k - 1;
}

}  // namespace

Result<VerifyPortion> parse_portion(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return fail(kPortionInvalid);
  VerifyPortion p;
  const auto number = [](std::string_view digits, std::uint32_t& out) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
  };
  if (!number(text.substr(0, slash), p.k) || !number(text.substr(slash + 1), p.n)) return fail(kPortionInvalid);
  if (p.n < 1 || p.n > 1000 || p.k < 1 || p.k > p.n) return fail(kPortionInvalid);
  return p;
}

Result<VerifySummary> verify_backup(const BackupTask& task, std::optional<VerifyPortion> portion,
                                    const CancelFlag& cancel, RunObserver& observer) {
  const std::int64_t started = platform::monotonic_ms();
  auto place = locate_backup(task);
  if (!place) return fail(place.error());
  auto index = open_checksum_index(place->target);
  if (!index) return fail(index.error());
  // Timed like a backup's progress: speed, time left and a stall are told the same way.
  ProgressMeter meter(observer);
  meter.planning(task.id, task.name);

  VerifySummary s;
  std::unordered_map<std::string, IndexRow> rows;
  for (auto& row : rows_of(**index, *place)) {
    if (in_portion(row.path, portion)) rows.emplace(row.path, std::move(row));
  }
  std::vector<Found> files = find_files(*place, s.errors);
  std::erase_if(files, [&](const Found& f) { return !in_portion(f.rel, portion); });
  std::uint64_t bytes_total = 0;
  for (const auto& f : files) bytes_total += f.size;
  meter.applying(BackupProgress{task.id, task.name, "verifying", {}, 0, files.size(), 0, bytes_total, {}});
  std::size_t reached = 0;

  // Rows a run may have left stale (see ChecksumIndex::mark_pending).
  const std::unordered_set<std::string> marked = (*index)->pending();
  std::unordered_set<std::string> seen;
  std::unordered_set<std::string> unread;
  for (const auto& f : files) {
    if (cancel_requested(cancel)) {
      s.cancelled = true;
      break;
    }
    meter.item(reached++, lossy_text(f.rel), f.size);
    seen.insert(f.rel);
    const auto it = rows.find(f.rel);
    const bool stale = marked.contains(f.rel);
    std::string error;
    Verdict verdict = check_file(**index, *place, *f.parent, f.name, f.rel,
                                 it == rows.end() || stale ? nullptr : &it->second, cancel, s.bytes, error);
    if (verdict == Verdict::Recorded && stale && it != rows.end()) verdict = Verdict::Good;
    switch (verdict) {
      case Verdict::Stopped:
        s.cancelled = true;
        break;
      case Verdict::Unreadable:
        s.errors.push_back(kReadFailed + place->full(f.rel) + ": " + error);
        unread.insert(f.rel);
        continue;
      case Verdict::Damaged:
        s.damaged.push_back(lossy_text(f.rel));
        break;
      case Verdict::Recorded:
        s.unindexed.push_back(lossy_text(f.rel));
        break;
      case Verdict::Good:
        break;
    }
    if (s.cancelled) break;
    ++s.checked;
  }
  if (!s.cancelled) {
    meter.finish();
    FolderChain targets(place->target, true, kTargetLinkText);
    const auto stamps = present_stamps(targets, *place);
    VersionCopies copies(**index, *place, seen);
    std::vector<std::string> missing;
    for (const auto& [path, row] : rows) {
      if (seen.contains(path)) continue;
      // A version folder removed as a whole (too old, or to make room) takes its rows with it.
      if (const auto stamp = place->stamp_of(path); stamp && stamps && !stamps->contains(*stamp)) {
        (*index)->remove(path);
        continue;
      }
      // A file a run moved into the versions (replaced or deleted in a mirror)
      // before its row could follow: the row is stale, the bytes are kept.
      if (marked.contains(path) || copies.hold(row)) {
        (*index)->remove(path);
        continue;
      }
      missing.push_back(path);
    }
    std::sort(missing.begin(), missing.end());
    for (const auto& path : missing) s.missing.push_back(lossy_text(path));
    // Every marked file of this share was hashed or found gone: its row is the disk's now.
    for (const auto& path : marked) {
      if (place->source_below(path) && in_portion(path, portion) && !unread.contains(path)) {
        (*index)->clear_pending(path);
      }
    }
  }
  // A read-only disk is checked as it is; what was found is in the summary.
  if (auto written = (*index)->flush(); !written && !(*index)->read_only()) {
    s.errors.push_back(kIndexWriteFailed + written.error());
  }
  s.duration_ms = elapsed_ms(started);
  return s;
}

namespace {

// The row a path as verify_backup lists it stands for.
const IndexRow* row_named(const std::vector<IndexRow>& rows, std::string_view shown) {
  for (const auto& row : rows) {
    if (row.path == shown) return &row;
  }
  for (const auto& row : rows) {
    if (lossy_text(row.path) == shown) return &row;
  }
  return nullptr;
}

// The backup folder that holds a row's entry, made when missing.
std::optional<FolderRef> row_folder(const BackupPlace& place, const IndexRow& row, std::string& why) {
  FolderChain targets(place.target, true, kTargetLinkText);
  auto parent = targets.reach(split_parent(row.path).first, true);
  if (!parent) {
    why = parent.error().text;
    return std::nullopt;
  }
  return *parent;
}

// Makes the link `name` of `from` again at the row's path, when its text is
// the row's: under a temporary name, then renamed over what is there.
bool link_over(const BackupPlace& place, const platform::Folder& from, const std::string& name, const IndexRow& row,
               ChecksumIndex& index, std::string& why) {
  auto text = from.read_link(name);
  if (!text) {
    why = error_text(text.error());
    return false;
  }
  if (platform::link_text_hash(*text) != row.hash || text->size() != row.size) {
    why = "content changed";
    return false;
  }
  const std::string target_name(split_parent(row.path).second);
  const auto parent = row_folder(place, row, why);
  if (!parent) return false;
  const std::string temp = temp_file_name(lossy_text(target_name), platform::uuid_v4());
  if (auto made = (*parent)->make_link(temp, *text); !made) {
    why = error_text(made.error());
    return false;
  }
  (void)(*parent)->set_link_time(temp, row.modified);
  if (auto put = platform::rename_entry(**parent, temp, **parent, target_name); !put) {
    (*parent)->remove_file_quietly(temp);
    why = error_text(put.error());
    return false;
  }
  IndexRow fixed = row;
  fixed.checked = platform::now_wall().seconds;
  index.put(std::move(fixed));
  return true;
}

// Copies the file `name` of `from` over the row's path, when its bytes are
// the row's; answers whether it did, and why not in `why`.
bool copy_over(const BackupPlace& place, const platform::Folder& from, const std::string& name, const IndexRow& row,
               const CancelFlag& cancel, ChecksumIndex& index, std::string& why) {
  if (auto own = from.stat_entry(name); own && own->type == FileType::Symlink) {
    return link_over(place, from, name, row, index, why);
  }
  auto src = from.open_source_entry(name);
  if (!src || src->is_directory) {
    why = src ? std::string(kNotRegularText) : error_text(src.error());
    return false;
  }
  const std::uint32_t mode = src->mode;
  const std::string target_name(split_parent(row.path).second);
  const auto parent = row_folder(place, row, why);
  if (!parent) return false;
  StagedCopy staged = stage_copy(std::move(*src), *parent, target_name, cancel, true);
  if (staged.outcome.kind != CopyOutcome::Kind::Copied) {
    why = staged.outcome.error;
    return false;
  }
  // Checked on the bytes actually copied: the place may have changed since it was hashed.
  if (staged.hash != row.hash || staged.size != row.size) {
    staged.discard();
    why = "content changed";
    return false;
  }
  if (auto timed = (*parent)->set_mode_and_time(staged.temp, mode, row.modified); !timed) {
    staged.discard();
    why = error_text(timed.error());
    return false;
  }
  if (auto put = platform::rename_entry(**parent, staged.temp, **parent, target_name); !put) {
    staged.discard();
    why = error_text(put.error());
    return false;
  }
  IndexRow fixed = row;
  fixed.checked = platform::now_wall().seconds;
  index.put(std::move(fixed));
  return true;
}

}  // namespace

Result<RepairSummary> repair_backup(const BackupTask& task, const std::vector<std::string>& paths,
                                    const CancelFlag& cancel) {
  const std::int64_t started = platform::monotonic_ms();
  auto place = locate_backup(task);
  if (!place) return fail(place.error());
  auto index = open_checksum_index(place->target);
  if (!index) return fail(index.error());
  const std::vector<IndexRow> rows = rows_of(**index, *place);
  const std::unordered_set<std::string> marked = (*index)->pending();
  RepairSummary s;
  for (const auto& shown : paths) {
    if (cancel_requested(cancel)) break;
    const IndexRow* row = row_named(rows, shown);
    // A row a run may have left stale proves nothing: verify records the file anew.
    if (row == nullptr || marked.contains(row->path)) {
      s.errors.push_back(kRepairLostText + shown + kRepairNoRow);
      continue;
    }
    bool repaired = false;
    std::string why;
    const auto [parent_rel, name] = split_parent(row->path);
    FolderChain backup(place->target, true, kTargetLinkText);
    auto parent = backup.reach(parent_rel, false);
    auto now = parent ? platform::hash_entry((*parent)->fd(), std::string(name), cancel.get())
                      : platform::SysResult<platform::HashedFile>(std::unexpected(platform::SysError{ENOENT}));
    // What the backup holds now is never replaced by older bytes: a file
    // written since its row (a later time), or one that holds what its
    // source holds now, is the newer copy, and its row is what was stale.
    if (now && (now->modified != row->modified || source_holds(*place, row->path, *now, cancel))) {
      (*index)->put(IndexRow{row->path, now->size, now->modified, now->hash, platform::now_wall().seconds});
      s.repaired.push_back(shown);
      continue;
    }
    const bool gone_from_backup = !now && now.error().not_found() && !place->stamp_of(row->path);
    // The source, when it provably still holds the recorded bytes.
    if (const auto below = place->source_below(row->path)) {
      FolderChain sources(place->source_root, true, kSourceLinkText);
      if (const auto folder = holds_row(sources, *below, *row, true, cancel)) {
        repaired = copy_over(*place, **folder, std::string(split_parent(*below).second), *row, cancel, **index, why);
      }
    }
    // Else another copy of the same bytes in this target folder; never for
    // a file gone from the backup itself, which a mirror run may have
    // deleted on purpose (its bytes then sit among the versions).
    if (!repaired && !gone_from_backup) {
      for (const auto& other : (*index)->paths_with_hash(row->hash)) {
        if (other == row->path) continue;
        FolderChain targets(place->target, true, kTargetLinkText);
        const auto folder = holds_row(targets, other, *row, false, cancel);
        if (!folder) continue;
        repaired = copy_over(*place, **folder, std::string(split_parent(other).second), *row, cancel, **index, why);
        if (repaired) break;
      }
    }
    if (repaired) {
      s.repaired.push_back(shown);
    } else {
      s.errors.push_back(kRepairLostText + place->full(row->path) + kRepairLostReason);
    }
  }
  if (auto written = (*index)->flush(); !written) s.errors.push_back(kIndexWriteFailed + written.error());
  s.duration_ms = elapsed_ms(started);
  return s;
}

Result<ScrubOutcome> scrub_backup(const ScrubJob& job, const CancelFlag& stop,
                                  const std::function<void(const BackupProgress&)>& progress) {
  const auto now = [&] { return job.clock ? job.clock() : platform::monotonic_ms(); };
  const std::int64_t deadline = now() + std::max<std::int64_t>(job.budget_ms, 0);
  const BackupPlace place{job.roots.target, job.roots.root_name, job.roots.source};
  ScrubOutcome outcome;
  // Never made here: a folder without its index is not this backup's (a
  // disk gone since the run leaves its bare mount point at the path).
  if (!platform::stat_no_follow(join_path(place.target, kIndexFileName))) return outcome;
  auto opened = open_checksum_index(place.target);
  if (!opened) return fail(opened.error());
  ChecksumIndex& index = **opened;
  std::vector<IndexRow> rows = rows_of(index, place);
  if (rows.empty()) return outcome;
  // Rows an earlier run may have left stale come first, whatever the share.
  const std::unordered_set<std::string> marked = index.pending();
  std::stable_sort(rows.begin(), rows.end(), [&](const IndexRow& a, const IndexRow& b) {
    const bool a_marked = marked.contains(a.path);
    const bool b_marked = marked.contains(b.path);
    if (a_marked != b_marked) return a_marked;
    return a.checked < b.checked;
  });
  std::uint64_t total = 0;
  for (const auto& row : rows) total += row.size;
  const std::uint32_t percent = std::min<std::uint32_t>(job.percent, 100);
  const std::uint64_t budget = total / 100 * percent + total % 100 * percent / 100;
  FolderChain targets(place.target, true, kTargetLinkText);
  if (job.target_root) targets.adopt_root(job.target_root);
  const auto stamps = present_stamps(targets, place);
  std::uint64_t taken = 0;
  const auto problem = [&](std::string text) { outcome.problems.push_back(std::move(text)); };
  BackupProgress shown;
  shown.phase = "verifying";
  shown.bytes_total = budget;
  shown.total = rows.size();
  for (const auto& row : rows) {
    // Time runs out only once something was read: every pass moves the
    // oldest checks forward, so that over runs the whole backup is read.
    if (taken > 0 && (taken >= budget || now() >= deadline)) break;
    if (cancel_requested(stop)) {
      outcome.stopped = true;
      break;
    }
    if (job.written.contains(row.path)) continue;
    if (progress) {
      shown.current_path = place.full(row.path);
      shown.bytes_done = std::min(taken, budget);
      shown.done = outcome.files_checked;
      progress(shown);
    }
    ++outcome.files_checked;
    const bool stale = marked.contains(row.path);
    if (!stale) taken += std::max<std::uint64_t>(row.size, 1);
    const auto [parent_rel, name_view] = split_parent(row.path);
    const std::string name(name_view);
    auto folder = targets.reach(parent_rel, false);
    auto st = folder ? (*folder)->stat_entry(name) : platform::StatResult(std::unexpected(platform::SysError{ENOENT}));
    if (!st && st.error().not_found()) {
      const auto stamp = place.stamp_of(row.path);
      // A mirror run that succeeded left the backup equal to the source: a
      // row of the backup itself whose file is gone is one that a run killed
      // between moving a file aside and writing the index left behind.
      const bool stale_mirror_row = !stamp && job.mode == BackupMode::Mirror;
      if ((stamp && stamps && !stamps->contains(*stamp)) || stale_mirror_row || stale) {
        index.remove(row.path);
        index.clear_pending(row.path);
      } else {
        problem(kVerifyMissing + place.full(row.path));
      }
      continue;
    }
    if (!folder || !st) {
      problem(kVerifyReadFailed + place.full(row.path) + ": " + (folder ? st.error().text() : folder.error().text));
      continue;
    }
    std::uint64_t bytes = 0;
    std::string error;
    const Verdict verdict =
        check_file(index, place, **folder, name, row.path, stale ? nullptr : &row, stop, bytes, error);
    if (stale && verdict != Verdict::Unreadable && verdict != Verdict::Stopped) index.clear_pending(row.path);
    switch (verdict) {
      case Verdict::Damaged:
        problem(kVerifyDamaged + place.full(row.path));
        break;
      case Verdict::Unreadable:
        problem(kVerifyReadFailed + place.full(row.path) + ": " + error);
        break;
      case Verdict::Stopped:
        outcome.stopped = true;
        break;
      default:
        break;
    }
  }
  if (auto written = index.flush(); !written) problem(kIndexWriteFailed + written.error());
  return outcome;
}

std::optional<std::int64_t> fully_checked_since(const BackupTask& task) {
  auto place = locate_backup(task);
  if (!place) return std::nullopt;
  if (!platform::stat_no_follow(join_path(place->target, kIndexFileName))) return std::nullopt;
  auto index = open_checksum_index(place->target);
  if (!index) return std::nullopt;
  const auto rows = rows_of(**index, *place);
  if (rows.empty()) return std::nullopt;
  std::int64_t oldest = rows.front().checked;
  for (const auto& row : rows) oldest = std::min(oldest, row.checked);
  if (oldest <= 0) return std::nullopt;
  return oldest;
}

}  // namespace vellum
