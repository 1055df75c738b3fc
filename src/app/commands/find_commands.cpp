/*
 * Serves the commands that find files and their copies across backup tasks. Each command copies
 * the task list out under the configuration lock and works without the lock from then on.
 * reachable maps a stored task to where its backups can be read now. The JSON helpers turn
 * FoundFile and FileVersion records into the shapes the page reads.
 */
#include "app/commands/find_commands.h"

#include <algorithm>
#include <optional>

#include "app/messages.h"
#include "backup/layout/target_disk.h"
#include "backup/progress/counting.h"
#include "backup/search/file_search.h"
#include "platform/file_info.h"
#include "store/codec.h"
#include "text/utf8.h"

namespace vellum {

namespace {

// Bounds on find_files' limit. When it is omitted the limit is 200, and a given value is clamped
// into 1..5000 (0 becomes 1, 9000 becomes 5000).
constexpr std::uint32_t kDefaultLimit = 200;
constexpr std::uint32_t kMostLimit = 5000;

Json to_json(const FileVersion& v) {
  Json j = Json::object();
  j["stamp"] = v.stamp ? Json(*v.stamp) : Json(nullptr);
  j["modified"] = v.modified;
  j["size"] = v.size;
  j["sameAsCurrent"] = v.same_as_current;
  j["pinned"] = v.pinned;
  return j;
}

Json versions_json(const FoundFile& f) {
  Json out = Json::array();
  for (const auto& v : f.versions) out.push_back(to_json(v));
  return out;
}

Json to_json(const FoundFile& f) {
  Json j = Json::object();
  j["taskId"] = f.task_id;
  j["taskName"] = f.task_name;
  j["path"] = f.path;
  j["deleted"] = f.deleted;
  j["versions"] = versions_json(f);
  return j;
}

// The task as its backups are reached now, as a run would find its disk:
// by its marker, also where the disk is mounted elsewhere; nothing when it is away.
std::optional<BackupTask> reachable(BackupTask task) {
  // The task is taken by value, so replacing target_dir with the place the disk was found changes
  // only this copy, never the configuration.
  if (task.target_id) {
    const TargetState state = target_state(task);
    if (state.present) return task;
    if (!state.found_at) return std::nullopt;
    task.target_dir = *state.found_at;
    return task;
  }
  // Without a target id, the target folder must exist and be a directory after following links. A
  // missing path or any other type of file counts as away.
  auto st = platform::stat_follow(task.target_dir);
  if (!st || st->type != platform::FileType::Directory) return std::nullopt;
  return task;
}

// The error goes out through the parameter because an empty task list is also a valid answer.
// Callers test error, not the list.
std::vector<BackupTask> tasks_copy(AppState& state, std::string& error) {
  auto cfg = state.config.lock();
  if (!cfg) {
    error = cfg.error();
    return {};
  }
  return (*cfg)->tasks;
}

Result<BackupTask> one_task(const CommandContext& ctx, const std::string& id) {
  std::string error;
  auto tasks = tasks_copy(*ctx.state, error);
  if (!error.empty()) return fail(error);
  for (auto& task : tasks) {
    // Moving out of the local copy is fine because tasks is discarded on return.
    if (task.id == id) return std::move(task);
  }
  return fail(app_messages::kNoSuchTask);
}

}  // namespace

Result<Json> cmd_find_files(const CommandContext& ctx, const Json& args) {
  const std::int64_t started = platform::monotonic_ms();
  auto query = command_arg(args, "find_files", "query", string_from_json);
  if (!query) return fail(query.error());
  std::optional<std::string> only;
  if (const auto it = args.find("taskId"); it != args.end() && !it->is_null()) {
    auto id = command_arg(args, "find_files", "taskId", string_from_json);
    if (!id) return fail(id.error());
    only = std::move(*id);
  }
  std::uint32_t limit = kDefaultLimit;
  if (const auto it = args.find("limit"); it != args.end() && !it->is_null()) {
    auto given = command_arg(args, "find_files", "limit", u32_from_json);
    if (!given) return fail(given.error());
    limit = std::clamp<std::uint32_t>(*given, 1, kMostLimit);
  }

  std::string error;
  std::vector<BackupTask> tasks = tasks_copy(*ctx.state, error);
  if (!error.empty()) return fail(error);
  if (only) {
    std::erase_if(tasks, [&](const BackupTask& t) { return t.id != *only; });
    // A taskId that matches no task fails, rather than answering with no results.
    if (tasks.empty()) return fail(app_messages::kNoSuchTask);
  }

  const FileQuery file_query = make_file_query(*query);
  Json results = Json::array();
  Json missing = Json::array();
  bool truncated = false;
  for (const auto& stored : tasks) {
    // A task whose disk is away is named in missingDisks and skipped, so one absent disk does not
    // fail the whole search.
    auto task = reachable(stored);
    if (!task) {
      missing.push_back(stored.name);
      continue;
    }
    // A task that has no backup yet has nothing to find.
    auto found = find_in_task(*task, file_query, limit);
    // Any failed search of one task is left out of the answer, with no entry of its own.
    if (!found) continue;
    truncated = truncated || found->truncated;
    for (const auto& file : found->files) {
      // The limit counts results across all tasks. Each task is also searched with the same limit,
      // so no single task returns more than fits. A file that arrives once the limit is full sets
      // truncated.
      if (results.size() == limit) {
        truncated = true;
        break;
      }
      results.push_back(to_json(file));
    }
  }
  Json out = Json::object();
  out["results"] = std::move(results);
  out["truncated"] = truncated;
  out["durationMs"] = elapsed_ms(started);
  out["missingDisks"] = std::move(missing);
  return out;
}

Result<Json> cmd_copy_folder(const CommandContext& ctx, const Json& args) {
  auto id = command_arg(args, "copy_folder", "taskId", string_from_json);
  if (!id) return fail(id.error());
  auto path = command_arg(args, "copy_folder", "path", string_from_json);
  if (!path) return fail(path.error());
  std::optional<std::string> stamp;
  if (const auto it = args.find("stamp"); it != args.end() && !it->is_null()) {
    auto given = command_arg(args, "copy_folder", "stamp", string_from_json);
    if (!given) return fail(given.error());
    stamp = std::move(*given);
  }
  auto stored = one_task(ctx, *id);
  if (!stored) return fail(stored.error());
  auto task = reachable(*stored);
  // The failure text is built from the stored task, whose disk state is read again here.
  if (!task) return fail(target_absent_text(*stored, target_state(*stored)));
  auto folder = folder_of_copy(*task, *path, stamp);
  if (!folder) return fail(folder.error());
  return Json(lossy_text(*folder));
}

Result<Json> cmd_file_versions(const CommandContext& ctx, const Json& args) {
  // Arguments are reported under list_versions because cmd_list_versions hands its calls that have
  // a path to this function.
  auto id = command_arg(args, "list_versions", "taskId", string_from_json);
  if (!id) return fail(id.error());
  auto path = command_arg(args, "list_versions", "path", string_from_json);
  if (!path) return fail(path.error());
  auto stored = one_task(ctx, *id);
  if (!stored) return fail(stored.error());
  auto task = reachable(*stored);
  if (!task) return fail(target_absent_text(*stored, target_state(*stored)));
  auto found = versions_of_file(*task, *path);
  if (!found) return fail(found.error());
  return versions_json(*found);
}

}  // namespace vellum
