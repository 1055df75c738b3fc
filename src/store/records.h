#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/model.h"

namespace vellum {

// The records a run produces: its plan, its progress and its summary, and
// the scheduler's reminder. Plain data; their JSON form is in store/codec.h.

enum class PlanAction { Create, Update, Delete };

// One planned change; paths inside the target are full paths. The texts are
// for people (a name that is not valid UTF-8 shows U+FFFD); the run finds
// the entry on disk by its bytes.
struct PlanItem {
  PlanAction action = PlanAction::Create;
  std::string relative_path;               // starts with the backup root name, "/" between components
  std::uint64_t size = 0;                  // source length (create/update) or backup length (delete)
  std::optional<std::string> source_path;  // absent for root folder entries and deletes
  std::string target_path;
  // Not part of the JSON form: relative_path as the file system spells it,
  // when that is not relative_path itself.
  std::string raw_relative_path;
  [[nodiscard]] const std::string& disk_relative_path() const {
    return raw_relative_path.empty() ? relative_path : raw_relative_path;
  }
  // Not part of the JSON form either. Bytes of `size` that are holes in the
  // source: nothing is read or written for them.
  std::uint64_t holes = 0;
  // Which file the source is (device and inode) and how many names it has.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t links = 1;
  // An earlier item of the plan with the same source file: this one is made
  // a hard link of that one's copy.
  std::optional<std::size_t> link_leader;
  // Not part of the JSON form: a symbolic link, made in the backup with
  // this text (never followed); size is then 0 and nothing is copied.
  std::optional<std::string> link_target;
  std::uint64_t link_modified = 0;  // the link's own time: whole seconds and the part below
  std::int32_t link_nanos = 0;
  // Not part of the JSON form: a folder whose place in the backup a link
  // holds (the source's link became a folder); the link steps aside first.
  bool replaces_link = false;
  bool operator==(const PlanItem&) const = default;
};

// Why a mirror run holds back its deletions: it would delete `deletions`
// of the `backup_entries` entries its backup has (root not counted), which
// is `percent` % (rounded down) where `limit_percent` % is allowed.
struct DeletionGuard {
  std::uint64_t deletions = 0;
  std::uint64_t backup_entries = 0;
  std::uint64_t percent = 0;
  std::uint32_t limit_percent = 0;
  bool operator==(const DeletionGuard&) const = default;
};

// Where a plan's relative paths lie on disk; not part of the JSON form.
struct PlanRoots {
  std::string target;     // the resolved target folder
  std::string source;     // the source folder or file, or the desktop folder
  std::string root_name;  // the backup root name every relative path starts with
  bool source_is_file = false;
  bool source_is_desktop = false;  // the desktop folder may be a link; a source folder may not
  bool operator==(const PlanRoots&) const = default;
};

// What a run would remove among the kept versions to make its room, and
// how much of that is the last copy of a file deleted from the source.
struct ReclaimPlan {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t last_copies = 0;
  std::uint64_t last_copies_bytes = 0;
  bool operator==(const ReclaimPlan&) const = default;
};

// How many entries of the source one exclusion rule left out.
struct ExcludedRule {
  std::string rule;
  std::uint64_t count = 0;
  bool operator==(const ExcludedRule&) const = default;
};

// One entry an exclusion rule left out: its relative path (starting with
// the backup root name) and the rule.
struct ExcludedPath {
  std::string path;
  std::string rule;
  bool operator==(const ExcludedPath&) const = default;
};

struct BackupPlan {
  std::string task_id;
  std::string task_name;
  BackupMode mode = BackupMode::Incremental;
  std::vector<PlanItem> items;
  std::uint64_t create_count = 0;
  std::uint64_t update_count = 0;
  std::uint64_t delete_count = 0;
  std::uint64_t bytes_to_copy = 0;
  std::uint64_t target_free_bytes = 0;
  bool space_ok = true;
  // Set when the deletion guard holds this run's deletions back.
  std::optional<DeletionGuard> deletion_guard;
  // What the task's kept versions take on its target disk.
  std::uint64_t versions_bytes = 0;
  // The target lies on the file system of the source: a failing disk takes
  // the backup with it.
  bool same_disk = false;
  // What removing old versions on the target disk could free; spaceOk
  // counts it when the run may remove them.
  std::uint64_t reclaimable_bytes = 0;
  PlanRoots roots;
  // What making room would remove, measured with reclaimable_bytes.
  ReclaimPlan reclaim_plan;
  // Bytes kept in pinned version folders on the target: room is short
  // because of them when they alone would make it.
  std::uint64_t pinned_bytes = 0;
  // Entries inside the source that could not be read, with the system's
  // text; each is one failed item of the run. Not part of the JSON form.
  std::vector<std::string> failures;
  // Entries of the source the exclusion rules left out (an excluded folder
  // counts once, what it holds is not looked at), and by rule, most first.
  std::uint64_t excluded_count = 0;
  std::vector<ExcludedRule> excluded_by_rule;
  // The first of them by path, for the run log; not part of the JSON form.
  std::vector<ExcludedPath> excluded_paths;
  // Source entries left out for their kind (links; FIFOs, sockets and
  // devices), told once per kind by the run. Not part of the JSON form.
  std::uint64_t skipped_links = 0;
  std::uint64_t skipped_special = 0;
};

const char* to_text(PlanAction v);

// How fast a run goes and how long it has left, appended to each of its
// progress reports (backups, restores, checks alike).
struct ProgressTiming {
  std::uint64_t elapsed_ms = 0;             // since the job began, planning included
  std::uint64_t bytes_per_second = 0;       // over the last seconds, 0 until measured
  std::optional<std::uint64_t> eta_ms;      // time left, while it can be told
  std::optional<std::uint64_t> stalled_ms;  // how long nothing has moved, once that is long
};

// Payload of "plan-progress": what planning has seen of the source so far.
struct PlanProgress {
  std::string task_id;
  std::string task_name;
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
};

// Payload of "backup-progress": one before planning, then one per item,
// and between items while a large file is copied or nothing moves.
struct BackupProgress {
  std::string task_id;
  std::string task_name;
  std::string phase;  // "planning" or "applying"
  std::string current_path;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  ProgressTiming timing;
};

// The result of one task: answered by run_tasks, sent as "backup-summary"
// and written into the task's run log.
struct TaskSummary {
  std::string task_id;
  std::string task_name;
  bool success = false;
  bool cancelled = false;
  std::uint64_t copied = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::uint64_t bytes_copied = 0;
  std::uint64_t duration_ms = 0;
  std::vector<std::string> errors;
  std::optional<std::string> log_path;
  // Set when the deletion guard held this run's deletions back.
  std::optional<DeletionGuard> deletion_guard;
  // As in the plan: the backup shares the source's disk.
  bool same_disk = false;
  // Old version folders removed to make room on the target disk.
  std::uint64_t versions_removed = 0;
  std::uint64_t versions_removed_bytes = 0;
  // Their paths; written into the run log, not part of the JSON form.
  std::vector<std::string> versions_removed_paths;
  // The kinds of metadata the target did not take ("xattrs", "acls", "owners", "hardlinks").
  std::vector<std::string> metadata_skipped;
  // Kept versions thinned by age after the run: files and their bytes.
  std::uint64_t versions_thinned = 0;
  std::uint64_t versions_thinned_bytes = 0;
  // Their paths; written into the run log, not part of the JSON form.
  std::vector<std::string> versions_thinned_paths;
  // Kept entries removed to make room, and of them the last copies of
  // files deleted from the source.
  std::uint64_t version_files_removed = 0;
  std::uint64_t last_copies_removed = 0;
  // Set when the run stopped before making room because that would have
  // removed last copies of deleted files: what it would have removed.
  std::optional<ReclaimPlan> last_copies_held;
  // Deletions a mirror run held back because an item failed.
  std::uint64_t deletions_held = 0;
  // As in the plan.
  std::uint64_t excluded_count = 0;
  std::vector<ExcludedRule> excluded_by_rule;
  std::vector<ExcludedPath> excluded_paths;  // not part of the JSON form
};

// One point a task's files can be restored from: the backup itself
// (no version) or one kept version, named by its run's start time.
struct RestorePoint {
  std::optional<std::string> version;  // "YYYYmmdd_HHMMSS"
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> newest_modified;  // whole seconds since 1970; none without files
  // A pinned version is never thinned, aged out or removed for room.
  bool pinned = false;
};

// One entry of a folder of a restore point, as the page lists it.
struct BrowseEntry {
  std::string name;  // display text (U+FFFD for bytes that are no UTF-8)
  bool is_dir = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // whole seconds since 1970
};

// The result of one restore: answered by restore and written into a log.
struct RestoreSummary {
  std::string task_id;
  std::string task_name;
  bool success = false;
  bool cancelled = false;
  std::uint64_t restored = 0;   // files written
  std::uint64_t skipped = 0;    // files already there with the same size and time
  std::uint64_t conflicts = 0;  // entries left alone because something else is there
  std::uint64_t failed = 0;
  std::uint64_t bytes = 0;
  std::uint64_t duration_ms = 0;
  std::vector<std::string> errors;
  std::vector<std::string> conflict_paths;  // relative to the restore point
  std::string destination;
  std::optional<std::string> log_path;
  // The restore point: a kept version's stamp, none for the backup itself.
  std::optional<std::string> version;
  // As in TaskSummary: what the destination did not take.
  std::vector<std::string> metadata_skipped;
};

// The answer of verify_backup: what reading a backup (or one share of it)
// back found. Paths are relative to the target folder.
struct VerifySummary {
  std::uint64_t checked = 0;           // files read back
  std::uint64_t bytes = 0;             // their bytes
  std::vector<std::string> damaged;    // time as recorded, content not
  std::vector<std::string> missing;    // recorded, not on the disk
  std::vector<std::string> unindexed;  // on the disk without a record: hashed and recorded now
  std::uint64_t duration_ms = 0;
  std::vector<std::string> errors;  // files or folders that could not be read, with the system's text
  bool cancelled = false;
};

// The answer of repair_backup.
struct RepairSummary {
  std::vector<std::string> repaired;
  std::vector<std::string> errors;  // one per path not repaired
  std::uint64_t duration_ms = 0;
};

// Payload of "schedule-due". A missed reminder names the last occurrence
// that passed without a run (RFC 3339 local time); an on-time one has none.
struct ScheduleDue {
  std::string task_id;
  std::string task_name;
  bool missed = false;
  std::optional<std::string> due_at;
  bool operator==(const ScheduleDue&) const = default;
};

}  // namespace vellum
