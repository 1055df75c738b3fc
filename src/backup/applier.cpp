#include "backup/applier.h"

#include <cstdio>
#include <limits>

#include "backup/engine.h"
#include "platform/clock.h"
#include "platform/file_copy.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace vellum {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 255;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t elapsed_ms(std::int64_t started_ms) {
  const std::int64_t d = platform::monotonic_ms() - started_ms;
  return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

CopyOutcome copy_failed(std::string error) { return {CopyOutcome::Kind::Failed, 0, std::move(error)}; }

// What applying one plan keeps from item to item.
struct ApplyContext {
  // The folder most recently created or found; the items of one folder come
  // together, so its files need not ask for it again.
  std::string ensured_folder;
  platform::DeferredRelease replaced;
};

Status ensure_folder(ApplyContext& ctx, const std::string& folder) {
  if (folder == ctx.ensured_folder) return {};
  if (auto st = platform::create_directories(folder); !st) return st;
  ctx.ensured_folder = folder;
  return {};
}

CopyOutcome copy_opened_file(platform::SourceFile src, const fs::path& target, const CancelFlag& cancel,
                             platform::DeferredRelease* replaced);

// Applies one create or update item; answers false when the run must stop.
bool apply_copy_item(const PlanItem& item, TaskSummary& s, const CancelFlag& cancel, ApplyContext& ctx) {
  const auto folder_failed = [&](const std::string& path, const std::string& error) {
    ++s.failed;
    s.errors.push_back("创建目录失败 " + path + ": " + error);
  };
  if (!item.source_path) {
    if (item.size > 0) {
      ++s.failed;
      s.errors.push_back("缺少源路径: " + item.relative_path);
      return true;
    }
    if (auto st = ensure_folder(ctx, item.target_path); !st) {
      folder_failed(item.target_path, st.error());
    } else if (item.action == PlanAction::Create) {
      ++s.copied;
    }
    return true;
  }
  auto src = platform::open_source_entry(*item.source_path);
  if (src && src->is_directory) {
    if (auto st = ensure_folder(ctx, item.target_path); !st) folder_failed(item.target_path, st.error());
    return true;
  }
  const fs::path target(item.target_path);
  if (target.has_parent_path()) {
    if (auto st = ensure_folder(ctx, target.parent_path().string()); !st) {
      ++s.failed;
      s.errors.push_back("创建父目录失败 " + target.parent_path().string() + ": " + st.error());
      return true;
    }
  }
  const CopyOutcome out =
      src ? copy_opened_file(std::move(*src), target, cancel, item.action == PlanAction::Update ? &ctx.replaced : nullptr)
          : copy_failed(src.error());
  switch (out.kind) {
    case CopyOutcome::Kind::Copied:
      s.bytes_copied = saturating_add(s.bytes_copied, out.bytes);
      ++(item.action == PlanAction::Update ? s.updated : s.copied);
      return true;
    case CopyOutcome::Kind::Cancelled:
      s.cancelled = true;
      return false;
    case CopyOutcome::Kind::Failed:
      ++s.failed;
      ++s.skipped;
      s.errors.push_back("复制失败 " + *item.source_path + " -> " + item.target_path + ": " + out.error);
      return true;
  }
  return true;
}

void apply_delete_item(const PlanItem& item, TaskSummary& s) {
  // One failure anywhere before holds back every deletion after it.
  if (s.failed > 0) {
    ++s.skipped;
    return;
  }
  const auto removed = platform::remove_entry(item.target_path);
  switch (removed.outcome) {
    case platform::RemoveOutcome::Removed:
    case platform::RemoveOutcome::NotFound:
      ++s.deleted;
      break;
    case platform::RemoveOutcome::NotEmpty:
      ++s.skipped;
      break;
    case platform::RemoveOutcome::Failed:
      ++s.failed;
      s.errors.push_back("删除失败 " + item.target_path + ": " + removed.error);
      break;
  }
}

// `replaced` is given when a file is expected at the target: the old file
// is then let go of on another thread once the new one has taken its name.
CopyOutcome copy_opened_file(platform::SourceFile src, const fs::path& target, const CancelFlag& cancel,
                             platform::DeferredRelease* replaced) {
  std::string target_name = platform::lossy_text(target.filename().native());
  if (target_name.empty()) target_name = "file";
  const fs::path temp = target.parent_path() / temp_file_name(target_name, platform::uuid_v4());
  // The copy is never more open than its source: a private file stays private in the backup.
  auto out = platform::create_new_file(temp, src.mode);
  if (!out) return copy_failed(out.error());

  const auto abandon = [&](CopyOutcome outcome) {
    (void)out->close();
    platform::remove_file_quietly(temp);
    return outcome;
  };
  // Small replacements are where reserving pays (see reserve_space); large
  // files gain nothing from it and may be cloned rather than written.
  constexpr std::uint64_t kReserveUpTo = 8u << 20;
  const bool reserved = replaced != nullptr && src.size <= kReserveUpTo;
  if (reserved) platform::reserve_space(*out, src.size);
  std::uint64_t total = 0;
  platform::ChunkCopier copier(src, *out, temp);
  for (;;) {
    if (cancel_requested(cancel)) return abandon({CopyOutcome::Kind::Cancelled, 0, "cancelled"});
    auto n = copier.next(kCopyChunkBytes);
    if (!n) return abandon(copy_failed(n.error()));
    if (*n == 0) break;
    total += *n;
  }
  if (reserved && total < src.size) {
    // The source shrank while it was read: hand back the room not used.
    if (auto cut = platform::truncate_file(*out, total); !cut) return abandon(copy_failed(cut.error()));
  }
  platform::copy_modification_time(src, *out);
  if (auto closed = out->close(); !closed) return abandon(copy_failed(closed.error()));
  (void)src.file.close();
  platform::FileHandle old = replaced != nullptr ? platform::hold_existing(target) : platform::FileHandle();
  if (auto moved = platform::replace_file(temp, target); !moved) return abandon(copy_failed(moved.error()));
  if (replaced != nullptr) replaced->release(std::move(old));
  return {CopyOutcome::Kind::Copied, total, {}};
}

}  // namespace

void emit_progress(EventSink& events, const BackupProgress& progress) {
  // A large tree makes one event per item; nobody listening means nothing to build.
  if (!events.has_listeners()) return;
  events.emit("backup-progress", to_json(progress));
}

TaskSummary failed_before_applying(const BackupTask& task, std::string message, std::int64_t started_ms) {
  TaskSummary s;
  s.task_id = task.id;
  s.task_name = task.name;
  s.failed = 1;
  s.errors.push_back(std::move(message));
  s.duration_ms = elapsed_ms(started_ms);
  return s;
}

Json to_json(const BackupProgress& v) {
  Json j = Json::object();
  j["taskId"] = v.task_id;
  j["taskName"] = v.task_name;
  j["phase"] = v.phase;
  j["currentPath"] = v.current_path;
  j["done"] = v.done;
  j["total"] = v.total;
  j["bytesDone"] = v.bytes_done;
  j["bytesTotal"] = v.bytes_total;
  return j;
}

Json to_json(const TaskSummary& v) {
  Json j = Json::object();
  j["taskId"] = v.task_id;
  j["taskName"] = v.task_name;
  j["success"] = v.success;
  j["cancelled"] = v.cancelled;
  j["copied"] = v.copied;
  j["updated"] = v.updated;
  j["deleted"] = v.deleted;
  j["skipped"] = v.skipped;
  j["failed"] = v.failed;
  j["bytesCopied"] = v.bytes_copied;
  j["durationMs"] = v.duration_ms;
  j["errors"] = v.errors;
  j["logPath"] = v.log_path ? Json(*v.log_path) : Json(nullptr);
  return j;
}

std::string temp_file_name(std::string_view target_name, std::string_view uuid) {
  const std::size_t fixed = 2 + uuid.size() + std::string_view(kTempSuffix).size();
  std::size_t keep = target_name.size();
  if (fixed + keep > kMaxNameBytes) {
    keep = kMaxNameBytes > fixed ? kMaxNameBytes - fixed : 0;
    // Back up over continuation bytes so no character is split.
    while (keep > 0 && (static_cast<unsigned char>(target_name[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string name;
  name.reserve(fixed + keep);
  name.push_back('.');
  name.append(target_name.substr(0, keep));
  name.push_back('.');
  name.append(uuid);
  name.append(kTempSuffix);
  return name;
}

CopyOutcome copy_file_via_temp(const fs::path& source, const fs::path& target, const CancelFlag& cancel) {
  auto src = platform::open_source_file(source);
  if (!src) return copy_failed(src.error());
  return copy_opened_file(std::move(*src), target, cancel, nullptr);
}

std::string format_size(std::uint64_t bytes) {
  constexpr double kKb = 1024.0;
  constexpr double kMb = 1048576.0;
  constexpr double kGb = 1073741824.0;
  char buf[64];
  const auto b = static_cast<double>(bytes);
  if (b >= kGb) {
    std::snprintf(buf, sizeof buf, "%.2f GB", b / kGb);
  } else if (b >= kMb) {
    std::snprintf(buf, sizeof buf, "%.2f MB", b / kMb);
  } else if (bytes >= 1024) {
    std::snprintf(buf, sizeof buf, "%.2f KB", b / kKb);
  } else {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  }
  return buf;
}

TaskSummary apply_plan(const BackupPlan& plan, const BackupTask& task, const CancelFlag& cancel, EventSink& events,
                       std::int64_t started_ms) {
  if (!plan.space_ok) {
    return failed_before_applying(task,
                                  "目标磁盘空间不足：需要约 " + format_size(plan.bytes_to_copy) + "，可用 " +
                                      format_size(plan.target_free_bytes),
                                  started_ms);
  }
  if (auto st = platform::create_directories(task.target_dir); !st) {
    return failed_before_applying(task, "无法创建目标目录: " + st.error(), started_ms);
  }

  TaskSummary s;
  s.task_id = task.id;
  s.task_name = task.name;
  ApplyContext ctx;
  BackupProgress progress{task.id, task.name, "applying", {}, 0, plan.items.size(), 0, plan.bytes_to_copy};
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    if (cancel_requested(cancel)) {
      s.cancelled = true;
      break;
    }
    const PlanItem& item = plan.items[i];
    if (item.action != PlanAction::Delete) progress.bytes_done = saturating_add(progress.bytes_done, item.size);
    progress.done = i + 1;
    if (events.has_listeners()) {
      progress.current_path = item.relative_path;
      emit_progress(events, progress);
    }
    if (item.action == PlanAction::Delete) {
      ctx.ensured_folder.clear();  // it may be the folder being removed
      apply_delete_item(item, s);
    } else if (!apply_copy_item(item, s, cancel, ctx)) {
      break;
    }
  }
  s.success = !s.cancelled && s.failed == 0;
  s.duration_ms = elapsed_ms(started_ms);
  return s;
}

TaskSummary execute_task(const BackupTask& task, const std::vector<std::string>& global_excludes,
                         const CancelFlag& cancel, EventSink& events) {
  const std::int64_t started = platform::monotonic_ms();
  emit_progress(events, BackupProgress{task.id, task.name, "planning", {}, 0, 0, 0, 0});
  auto plan = build_plan(task, global_excludes);
  if (!plan) return failed_before_applying(task, plan.error(), started);
  return apply_plan(*plan, task, cancel, events, started);
}

}  // namespace vellum
