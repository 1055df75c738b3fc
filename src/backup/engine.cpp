/*
 * Checks a task list for overlapping backups, plans one task by walking its source against its
 * target, and runs a task from plan to summary. build_plan collects the walk's items, failures and
 * exclusion counts. order_and_count then sorts the items, pairs hard links and totals the bytes,
 * before the space, reclaim and deletion-guard verdicts are taken. execute_task hands a good plan
 * to apply_plan, and a planning error becomes a summary with nothing applied.
 */
#include "backup/engine.h"

#include <algorithm>
#include <optional>

#include "backup/copy/kept_metadata.h"
#include "backup/layout/target_disk.h"
#include "backup/messages.h"
#include "backup/plan/deletion_guard.h"
#include "backup/plan/plan_walk.h"
#include "backup/verify/checksum_index.h"
#include "backup/versions/version_room.h"
#include "backup/versions/versions.h"
#include "backup/walk/exclude.h"
#include "platform/clock.h"
#include "platform/file_info.h"
#include "platform/paths.h"
#include "text/text_case.h"

namespace vellum {

namespace {

using platform::FileType;

// One task as the task-set validation sees it.
struct TaskRecord {
  std::string backup_root;    // lower-cased
  std::string versions_root;  // lower-cased: <target>/.vellum-versions/<root name>
  // The lower-cased canonical source path, or the lexical one when it cannot be resolved, or
  // "desktop".
  std::string source_key;
  std::string name;
  // Set only for the task named by a non-empty saving_id; this task gets the stricter overlap
  // rule.
  bool saving = false;
};

}  // namespace

// Each task is compared with every earlier one, so the first clash in list order is reported, with
// the later task named first.
Status validate_task_targets(const std::vector<BackupTask>& tasks, std::string_view saving_id) {
  std::vector<TaskRecord> records;
  records.reserve(tasks.size());
  for (const auto& task : tasks) {
    TaskRecord record;
    record.name = task.name;
    record.saving = !saving_id.empty() && task.id == saving_id;
    std::string root_name;
    if (task.source.is_desktop()) {
      root_name = kDesktopRootName;
      record.source_key = "desktop";
    } else {
      if (!platform::is_absolute_path(task.source.path)) return fail(kSourceNotAbsolute);
      const std::string absolute = platform::normalize_lexical(task.source.path);
      auto canonical = platform::canonical_path(absolute);
      record.source_key = to_lower_full(canonical ? *canonical : absolute);
      root_name = last_component_text(task.source.path);
      if (root_name.empty()) root_name = "folder";
      if (root_name == kVersionsFolder) return fail(kReservedRootName);
      if (is_index_file_name(root_name)) return fail(kReservedIndexName);
    }
    auto target = resolve_target_dir(task.target_dir);
    if (!target) return fail(target.error());
    // A source not there yet is told by its first run.
    if (record.saving && !task.source.is_desktop() && platform::canonical_path(task.source.path)) {
      if (auto st = check_containment(task.source.path, *target); !st) return fail(st.error());
    }
    record.backup_root = to_lower_full(join_path(*target, root_name));
    record.versions_root = to_lower_full(join_path(join_path(*target, kVersionsFolder), root_name));
    for (const auto& earlier : records) {
      const auto overlap = [](std::string_view a, std::string_view b) {
        return path_contains(a, b) || path_contains(b, a);
      };
      // Three overlaps count: the two backup roots, or either task's versions root against the
      // other's backup root. Two versions roots are not compared with each other.
      if (!overlap(earlier.backup_root, record.backup_root) && !overlap(earlier.versions_root, record.backup_root) &&
          !overlap(record.versions_root, earlier.backup_root)) {
        continue;
      }
      // A shared backup root with the same source is let through only when neither task is being
      // saved. Nesting, or a different source, always fails.
      if (earlier.backup_root == record.backup_root && earlier.source_key == record.source_key && !record.saving &&
          !earlier.saving) {
        continue;
      }
      // The first conflicting pair ends validation. Later tasks are not checked.
      return fail(kOverlapFirst + record.name + kOverlapSecond + earlier.name + kOverlapEnd);
    }
    records.push_back(std::move(record));
  }
  return {};
}

// Counts and bytes are added to the plan's existing totals, so they are expected to start at zero.
void order_and_count(BackupPlan& plan) {
  // Creates and updates ascend so that a folder comes before its contents;
  // deletes descend so that a folder goes after its contents.
  std::stable_sort(plan.items.begin(), plan.items.end(), [](const PlanItem& a, const PlanItem& b) {
    const bool a_delete = a.action == PlanAction::Delete;
    const bool b_delete = b.action == PlanAction::Delete;
    // Every create or update sorts before every delete.
    if (a_delete != b_delete) return !a_delete;
    // For example, creates come out as a then a/b, and deletes as x/y then x.
    return a_delete ? b.relative_path < a.relative_path : a.relative_path < b.relative_path;
  });
  // Pairing after the sort makes each leader the earliest name in the final order.
  pair_hard_links(plan.items);
  for (const auto& item : plan.items) {
    switch (item.action) {
      case PlanAction::Create:
        ++plan.create_count;
        break;
      case PlanAction::Update:
        ++plan.update_count;
        break;
      case PlanAction::Delete:
        ++plan.delete_count;
        // The continue skips the byte total, because deletions move no data.
        continue;
    }
    plan.bytes_to_copy += bytes_to_copy_of(item);
  }
}

Result<BackupPlan> build_plan(const BackupTask& task, const std::vector<std::string>& global_excludes,
                              PlanOptions options) {
  std::vector<std::string> excludes = effective_excludes(task, global_excludes);
  // Taken before the built-in versions-folder rule is appended.
  const std::size_t reported_rules = excludes.size();
  // The program's own folder name: one left in a source by an older restore
  // holds replaced files, which are kept where they are and never backed up.
  excludes.emplace_back(kVersionsFolder);
  if (auto disk = require_target_disk(task); !disk) return fail(disk.error());
  auto target = resolve_target_dir(task.target_dir);
  if (!target) return fail(target.error());

  PlanWalkInput input;
  input.target = *target;
  input.mirror = task.mode == BackupMode::Mirror;
  input.excludes = &excludes;
  input.remove_leftovers = options.remove_leftovers;
  input.counters = options.counters;
  input.reported_rules = reported_rules;
  if (task.source.is_desktop()) {
    // The walk lists this folder and tests it for containment.
    auto desktop = desktop_folder();
    if (!desktop) return fail(desktop.error());
    input.desktop = true;
    input.source_path = *desktop;
    input.root_name = kDesktopRootName;
  } else {
    auto kind = check_source_path(task.source.path);
    if (!kind) return fail(kind.error());
    input.source_path = task.source.path;
    input.source_kind = *kind;
    input.root_name = backup_root_name(task.source, *kind);
    // The same reserved-name checks as in validate_task_targets, applied to the root name the walk
    // will use.
    if (input.root_name == kVersionsFolder) return fail(kReservedRootName);
    if (is_index_file_name(input.root_name)) return fail(kReservedIndexName);
  }
  auto walked = walk_plan(input);
  if (!walked) return fail(walked.error());

  BackupPlan plan;
  plan.task_id = task.id;
  plan.task_name = task.name;
  plan.mode = task.mode;
  plan.items = std::move(walked->items);
  plan.failures = std::move(walked->failures);
  plan.skipped_links = walked->skipped_links;
  plan.skipped_special = walked->skipped_special;
  for (std::size_t rule = 0; rule < walked->excluded_by_rule.size(); ++rule) {
    const std::uint64_t n = walked->excluded_by_rule[rule];
    if (n == 0) continue;
    plan.excluded_count += n;
    // A rule given twice counts once, under its first place.
    const auto same = std::ranges::find(plan.excluded_by_rule, excludes[rule], &ExcludedRule::rule);
    if (same != plan.excluded_by_rule.end()) {
      same->count += n;
    } else {
      plan.excluded_by_rule.push_back(ExcludedRule{excludes[rule], n});
    }
  }
  // Most-hit rules come first. The sort is stable, so ties keep their first-seen order.
  std::ranges::stable_sort(plan.excluded_by_rule, std::ranges::greater{}, &ExcludedRule::count);
  for (auto& [path, rule] : walked->excluded_paths)
    plan.excluded_paths.push_back(ExcludedPath{std::move(path), excludes[rule]});
  plan.roots = PlanRoots{input.target, input.source_path, input.root_name,
                         !input.desktop && input.source_kind == SourceKind::File, input.desktop};
  order_and_count(plan);
  auto free_bytes = free_space_bytes(*target);
  // A disk whose free space cannot be read counts as 0 free bytes.
  plan.target_free_bytes = free_bytes ? *free_bytes : 0;
  plan.space_ok = space_ok(plan.bytes_to_copy, plan.target_free_bytes);
  // A disk whose free space cannot be measured is not counted on for room.
  if (options.reclaim_versions && free_bytes && (options.measure_versions || !plan.space_ok)) {
    plan.reclaimable_bytes = reclaimable_bytes(input.target);
    std::uint64_t could_be_free = 0;
    // If free plus reclaimable overflows 64 bits, the sum is capped at UINT64_MAX instead of
    // wrapping to a small number.
    if (__builtin_add_overflow(plan.target_free_bytes, plan.reclaimable_bytes, &could_be_free)) {
      could_be_free = UINT64_MAX;
    }
    plan.space_ok = space_ok(plan.bytes_to_copy, could_be_free);
    // plan_reclaim is given the free bytes alone, not the sum with reclaimable bytes.
    plan.reclaim_plan = plan_reclaim(input.target, plan.bytes_to_copy, plan.target_free_bytes);
    // Pinned bytes are measured only when even reclaiming would not make room.
    if (!plan.space_ok) plan.pinned_bytes = pinned_bytes(input.target);
  }
  if (input.mirror) {
    // The guard runs only in mirror mode; a walk that found no source entries counts as an empty
    // source.
    plan.deletion_guard = deletion_guard_verdict(plan.delete_count, walked->backup_entries, walked->source_entries == 0,
                                                 options.guard_percent);
  }
  if (options.measure_versions) plan.versions_bytes = versions_bytes(input.target, input.root_name);
  plan.same_disk = on_same_disk(input.source_path, input.target);
  return plan;
}

TaskSummary execute_task(const BackupTask& task, const std::vector<std::string>& global_excludes,
                         const CancelFlag& cancel, RunObserver& observer, const RunSettings& settings) {
  const std::int64_t started = platform::monotonic_ms();
  ProgressMeter meter(observer);
  meter.planning(task.id, task.name);
  auto plan = build_plan(
      task, global_excludes,
      PlanOptions{
          .remove_leftovers = true, .guard_percent = settings.guard_percent, .counters = meter.plan_counters()});
  if (!plan) return failed_before_applying(task, plan.error(), started);
  return apply_plan(*plan, task, cancel, meter, started, settings);
}

}  // namespace vellum
