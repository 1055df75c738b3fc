#include "backup/engine.h"

#include <algorithm>
#include <optional>

#include "backup/checksum_index.h"
#include "backup/exclude.h"
#include "backup/deletion_guard.h"
#include "backup/kept_metadata.h"
#include "backup/plan_walk.h"
#include "backup/version_room.h"
#include "backup/target_disk.h"
#include "backup/versions.h"
#include "platform/error.h"
#include "platform/file_info.h"
#include "platform/mounts.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "text/text_case.h"
#include "text/utf8.h"

namespace vellum {

namespace {

using platform::FileType;

constexpr const char* kSourceMustBeReal = "源路径必须为真实文件或目录的绝对路径，不能是符号链接或目录联接";

// The parent of a normalised absolute path; nothing for a root ("/", "D:\\").
std::optional<std::string> parent_path_text(std::string_view path) {
  const auto root = platform::root_length(path);
  if (path.size() <= root) return std::nullopt;
  const auto slash = platform::last_separator(path);
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(slash < root ? path.substr(0, root) : path.substr(0, slash));
}

std::string last_name(std::string_view path) {
  const auto slash = platform::last_separator(path);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One task as the task-set validation sees it.
struct TaskRecord {
  std::string backup_root;    // lower-cased
  std::string versions_root;  // lower-cased: <target>/.vellum-versions/<root name>
  std::string source_key;
  std::string name;
};

}  // namespace

bool path_contains(std::string_view outer, std::string_view inner) {
  if (!inner.starts_with(outer)) return false;
  if (inner.size() == outer.size()) return true;
  return (!outer.empty() && platform::is_path_separator(outer.back())) ||
         platform::is_path_separator(inner[outer.size()]);
}

bool on_same_disk(const std::string& source, const std::string& target) {
  std::optional<std::string> existing = target;
  while (existing && !platform::stat_follow(*existing)) existing = parent_path_text(*existing);
  if (!existing) return false;
  const auto source_device = platform::device_of(source);
  const auto target_device = platform::device_of(*existing);
  return source_device && target_device && *source_device == *target_device;
}

bool space_ok(std::uint64_t bytes_to_copy, std::uint64_t free_bytes) {
  if (bytes_to_copy == 0) return true;
  std::uint64_t needed = 0;
  if (__builtin_add_overflow(bytes_to_copy, kSpaceMargin, &needed)) needed = UINT64_MAX;
  return free_bytes >= needed;
}

Result<std::string> resolve_target_dir(std::string_view target_dir) {
  if (!platform::is_absolute_path(target_dir)) return fail("目标目录必须填写绝对路径");
  std::string absolute = platform::normalize_lexical(target_dir);
  std::vector<std::string> missing;  // nearest the existing folder last
  std::string current = absolute;
  for (;;) {
    auto info = platform::stat_follow(current);
    if (info) {
      if (info->type != FileType::Directory) return fail("目标路径不是目录");
      auto canonical = platform::canonical_path(current);
      if (!canonical) return fail("解析目标目录失败: " + canonical.error().text());
      std::string resolved = std::move(*canonical);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved = join_path(resolved, *it);
      return resolved;
    }
    if (!info.error().not_found()) {
      return fail("读取目标路径失败: " + info.error().text());
    }
    auto parent = parent_path_text(current);
    if (!parent) return absolute;
    missing.push_back(last_name(current));
    current = std::move(*parent);
  }
}

Result<SourceKind> check_source_path(std::string_view source_path) {
  const std::string path(source_path);
  if (!platform::is_absolute_path(path)) return fail(kSourceMustBeReal);
  if (auto own = platform::stat_no_follow(path); own && own->type == FileType::Symlink) return fail(kSourceMustBeReal);
  auto info = platform::stat_follow(path);
  if (!info) return fail("源路径不存在: " + path);
  if (info->type == FileType::Regular) return SourceKind::File;
  if (info->type == FileType::Directory) return SourceKind::Folder;
  return fail("不支持的源路径: " + path);
}

Status check_containment(std::string_view source_path, std::string_view resolved_target) {
  auto canonical = platform::canonical_path(std::string(source_path));
  if (!canonical) return fail("解析源路径失败: " + canonical.error().text());
  const std::string source = to_lower_full(*canonical);
  const std::string target = to_lower_full(resolved_target);
  if (path_contains(source, target) || path_contains(target, source)) {
    return fail("源路径和目标目录不能相同或互相包含");
  }
  return {};
}

Status check_backup_root_link(std::string_view backup_root_path) {
  const std::string path(backup_root_path);
  if (auto own = platform::stat_no_follow(path); own && own->type == FileType::Symlink) {
    return fail("目标备份目录不能是符号链接或目录联接: " + lossy_text(path));
  }
  return {};
}

Result<std::uint64_t> free_space_bytes(std::string_view path) {
  std::optional<std::string> current = std::string(path);
  while (current && !platform::stat_follow(*current)) current = parent_path_text(*current);
  if (!current) return fail("无法确定目标磁盘");
  auto free_bytes = platform::free_space(*current);
  if (!free_bytes) return fail("读取磁盘空间失败: " + free_bytes.error().text());
  return *free_bytes;
}

Status validate_task_targets(const std::vector<BackupTask>& tasks) {
  std::vector<TaskRecord> records;
  records.reserve(tasks.size());
  for (const auto& task : tasks) {
    TaskRecord record;
    record.name = task.name;
    std::string root_name;
    if (task.source.is_desktop()) {
      root_name = kDesktopRootName;
      record.source_key = "desktop";
    } else {
      if (!platform::is_absolute_path(task.source.path)) return fail("源路径必须填写绝对路径");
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
    record.backup_root = to_lower_full(join_path(*target, root_name));
    record.versions_root = to_lower_full(join_path(join_path(*target, kVersionsFolder), root_name));
    for (const auto& earlier : records) {
      const auto overlap = [](std::string_view a, std::string_view b) {
        return path_contains(a, b) || path_contains(b, a);
      };
      if (!overlap(earlier.backup_root, record.backup_root) && !overlap(earlier.versions_root, record.backup_root) &&
          !overlap(record.versions_root, earlier.backup_root)) {
        continue;
      }
      if (earlier.backup_root == record.backup_root && earlier.source_key == record.source_key) continue;
      return fail("任务「" + record.name + "」和「" + earlier.name + "」的目标备份目录重叠，请分别选择不同的目标目录");
    }
    records.push_back(std::move(record));
  }
  return {};
}

Result<BackupPlan> build_plan(const BackupTask& task, const std::vector<std::string>& global_excludes,
                              PlanOptions options) {
  std::vector<std::string> excludes = effective_excludes(task, global_excludes);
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
  plan.roots = PlanRoots{input.target, input.source_path, input.root_name,
                         !input.desktop && input.source_kind == SourceKind::File, input.desktop};
  // Creates and updates ascend so that a folder comes before its contents;
  // deletes descend so that a folder goes after its contents.
  std::stable_sort(plan.items.begin(), plan.items.end(), [](const PlanItem& a, const PlanItem& b) {
    const bool a_delete = a.action == PlanAction::Delete;
    const bool b_delete = b.action == PlanAction::Delete;
    if (a_delete != b_delete) return !a_delete;
    return a_delete ? b.relative_path < a.relative_path : a.relative_path < b.relative_path;
  });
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
        continue;
    }
    plan.bytes_to_copy += bytes_to_copy_of(item);
  }
  auto free_bytes = free_space_bytes(*target);
  plan.target_free_bytes = free_bytes ? *free_bytes : 0;
  plan.space_ok = space_ok(plan.bytes_to_copy, plan.target_free_bytes);
  // A disk whose free space cannot be measured is not counted on for room.
  if (options.reclaim_versions && free_bytes && (options.measure_versions || !plan.space_ok)) {
    plan.reclaimable_bytes = reclaimable_bytes(input.target);
    std::uint64_t could_be_free = 0;
    if (__builtin_add_overflow(plan.target_free_bytes, plan.reclaimable_bytes, &could_be_free)) {
      could_be_free = UINT64_MAX;
    }
    plan.space_ok = space_ok(plan.bytes_to_copy, could_be_free);
  }
  if (input.mirror) {
    plan.deletion_guard = deletion_guard_verdict(plan.delete_count, walked->backup_entries,
                                                 walked->source_entries == 0, options.guard_percent);
  }
  if (options.measure_versions) plan.versions_bytes = versions_bytes(input.target, input.root_name);
  plan.same_disk = on_same_disk(input.source_path, input.target);
  return plan;
}

}  // namespace vellum
