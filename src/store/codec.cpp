#include "store/codec.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "text/utf8.h"

namespace vellum {

namespace {

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::string backquoted(std::string_view name) { return "`" + std::string(name) + "`"; }

// Walks the members of one JSON object for a record decoder.
class Members {
 public:
  static Result<Members> of(const Json& j, std::string_view what) {
    if (!j.is_object()) return fail("invalid type: " + describe_json_type(j) + ", expected " + std::string(what));
    if (const auto* dup = duplicate_member(j)) return fail("duplicate field " + backquoted(*dup));
    return Members(j);
  }

  [[nodiscard]] Result<const Json*> required(std::string_view key) const {
    const auto it = obj_->find(std::string(key));
    if (it == obj_->end()) return fail("missing field " + backquoted(key));
    return &*it;
  }

  // nullptr when the member is missing or null.
  [[nodiscard]] const Json* optional(std::string_view key) const {
    const auto it = obj_->find(std::string(key));
    if (it == obj_->end() || it->is_null()) return nullptr;
    return &*it;
  }

 private:
  explicit Members(const Json& j) : obj_(&j) {}
  const Json* obj_;
};

Result<bool> bool_from_json(const Json& j) {
  if (!j.is_boolean()) return fail("invalid type: " + describe_json_type(j) + ", expected a boolean");
  return j.get<bool>();
}

template <class T>
Result<T> unsigned_from_json(const Json& j, const char* type_name) {
  const auto expected_text = std::string("expected ") + type_name;
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > std::numeric_limits<T>::max()) {
      return fail("invalid value: integer `" + std::to_string(v) + "`, " + expected_text);
    }
    return static_cast<T>(v);
  }
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0) {
    // A non-negative value built in code may be held as signed; same number.
    const auto v = static_cast<std::uint64_t>(j.get<std::int64_t>());
    if (v > std::numeric_limits<T>::max()) {
      return fail("invalid value: integer `" + std::to_string(v) + "`, " + expected_text);
    }
    return static_cast<T>(v);
  }
  if (j.is_number_integer()) {
    return fail("invalid value: integer `" + std::to_string(j.get<std::int64_t>()) + "`, " + expected_text);
  }
  return fail("invalid type: " + describe_json_type(j) + ", " + expected_text);
}

Result<std::optional<std::string>> opt_string(const Members& m, std::string_view key) {
  const Json* j = m.optional(key);
  if (j == nullptr) return std::optional<std::string>{};
  auto s = string_from_json(*j);
  if (!s) return fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

// Wraps a member's decoding error with the member name, so a user of a
// command or a hand-edited file learns where the problem sits.
template <class T>
Result<T> in_member(std::string_view key, Result<T> r) {
  if (!r) return fail(r.error() + " at " + backquoted(key));
  return r;
}

Result<ScheduleKind> schedule_kind_from_json(const Json& j) {
  if (!j.is_string()) return fail("invalid type: " + describe_json_type(j) + ", expected a schedule kind");
  const auto& s = j.get_ref<const std::string&>();
  if (s == "daily") return ScheduleKind::Daily;
  if (s == "weekly") return ScheduleKind::Weekly;
  if (s == "interval_hours") return ScheduleKind::IntervalHours;
  return fail("unknown variant " + backquoted(s) + ", expected one of `daily`, `weekly`, `interval_hours`");
}

}  // namespace

Json to_json(const SourceSpec& v) {
  Json j = Json::object();
  if (v.is_desktop()) {
    j["type"] = "desktop";
  } else {
    j["type"] = "path";
    j["path"] = v.path;
  }
  return j;
}

Json to_json(const Schedule& v) {
  Json j = Json::object();
  j["kind"] = to_text(v.kind);
  j["time"] = opt_text(v.time);
  if (v.weekdays) {
    Json days = Json::array();
    for (auto d : *v.weekdays) days.push_back(static_cast<unsigned>(d));
    j["weekdays"] = std::move(days);
  } else {
    j["weekdays"] = nullptr;
  }
  j["everyHours"] = v.every_hours ? Json(*v.every_hours) : Json(nullptr);
  j["intervalStartAt"] = opt_text(v.interval_start_at);
  return j;
}

Json to_json(const BackupTask& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["source"] = to_json(v.source);
  j["targetDir"] = v.target_dir;
  j["mode"] = to_text(v.mode);
  j["excludes"] = v.excludes;
  j["schedule"] = v.schedule ? to_json(*v.schedule) : Json(nullptr);
  j["enabled"] = v.enabled;
  j["lastRunAt"] = opt_text(v.last_run_at);
  j["lastResult"] = v.last_result ? Json(to_text(*v.last_result)) : Json(nullptr);
  j["savedAt"] = opt_text(v.saved_at);
  j["lastSuccessAt"] = opt_text(v.last_success_at);
  return j;
}

Json to_json(const AppSettings& v) {
  Json j = Json::object();
  j["globalExcludes"] = v.global_excludes;
  j["previewBeforeBackup"] = v.preview_before_backup;
  j["startWithWindows"] = v.start_with_windows;
  j["mirrorWarningAccepted"] = v.mirror_warning_accepted;
  j["onboardingDone"] = v.onboarding_done;
  j["keepVersions"] = v.keep_versions;
  j["versionDays"] = v.version_days;
  j["deleteGuardPercent"] = v.delete_guard_percent;
  return j;
}

Json to_json(const AppConfig& v) {
  Json j = Json::object();
  j["settings"] = to_json(v.settings);
  Json tasks = Json::array();
  for (const auto& t : v.tasks) tasks.push_back(to_json(t));
  j["tasks"] = std::move(tasks);
  return j;
}

Result<std::string> string_from_json(const Json& j) {
  if (!j.is_string()) return fail("invalid type: " + describe_json_type(j) + ", expected a string");
  return j.get<std::string>();
}

Result<std::uint32_t> u32_from_json(const Json& j) { return unsigned_from_json<std::uint32_t>(j, "u32"); }

Result<std::vector<std::string>> string_list_from_json(const Json& j) {
  if (!j.is_array()) return fail("invalid type: " + describe_json_type(j) + ", expected a sequence");
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    auto s = string_from_json(e);
    if (!s) return fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<BackupMode> backup_mode_from_json(const Json& j) {
  if (!j.is_string()) return fail("invalid type: " + describe_json_type(j) + ", expected a backup mode");
  const auto& s = j.get_ref<const std::string&>();
  if (s == "mirror") return BackupMode::Mirror;
  if (s == "incremental") return BackupMode::Incremental;
  return fail("unknown variant " + backquoted(s) + ", expected `mirror` or `incremental`");
}

Result<LastResult> last_result_from_json(const Json& j) {
  if (!j.is_string()) return fail("invalid type: " + describe_json_type(j) + ", expected a last result");
  const auto& s = j.get_ref<const std::string&>();
  if (s == "success") return LastResult::Success;
  if (s == "partial") return LastResult::Partial;
  if (s == "failed") return LastResult::Failed;
  return fail("unknown variant " + backquoted(s) + ", expected one of `success`, `partial`, `failed`");
}

Result<SourceSpec> source_spec_from_json(const Json& j) {
  auto m = Members::of(j, "a source object");
  if (!m) return fail(m.error());
  auto type = m->required("type");
  if (!type) return fail(type.error());
  if (!(*type)->is_string()) return fail("invalid type: " + describe_json_type(**type) + ", expected a source type");
  const auto& t = (*type)->get_ref<const std::string&>();
  if (t == "desktop") return SourceSpec::desktop();
  if (t != "path") return fail("unknown variant " + backquoted(t) + ", expected `path` or `desktop`");
  auto path = m->required("path");
  if (!path) return fail(path.error());
  auto text = in_member("path", string_from_json(**path));
  if (!text) return fail(text.error());
  return SourceSpec::from_path(std::move(*text));
}

Result<Schedule> schedule_from_json(const Json& j) {
  auto m = Members::of(j, "a schedule object");
  if (!m) return fail(m.error());
  Schedule s;
  auto kind = m->required("kind");
  if (!kind) return fail(kind.error());
  auto k = in_member("kind", schedule_kind_from_json(**kind));
  if (!k) return fail(k.error());
  s.kind = *k;
  auto time = in_member("time", opt_string(*m, "time"));
  if (!time) return fail(time.error());
  s.time = std::move(*time);
  if (const Json* days = m->optional("weekdays")) {
    if (!days->is_array())
      return fail("invalid type: " + describe_json_type(*days) + ", expected a sequence at `weekdays`");
    std::vector<std::uint8_t> list;
    for (const auto& d : *days) {
      auto v = in_member("weekdays", unsigned_from_json<std::uint8_t>(d, "u8"));
      if (!v) return fail(v.error());
      list.push_back(*v);
    }
    s.weekdays = std::move(list);
  }
  if (const Json* hours = m->optional("everyHours")) {
    auto v = in_member("everyHours", unsigned_from_json<std::uint32_t>(*hours, "u32"));
    if (!v) return fail(v.error());
    s.every_hours = *v;
  }
  auto start = in_member("intervalStartAt", opt_string(*m, "intervalStartAt"));
  if (!start) return fail(start.error());
  s.interval_start_at = std::move(*start);
  return s;
}

Result<BackupTask> backup_task_from_json(const Json& j) {
  auto m = Members::of(j, "a task object");
  if (!m) return fail(m.error());
  BackupTask t;
  // Required members first, in the written order, so the first missing one is named.
  for (const char* key : {"id", "name", "source", "targetDir", "mode", "excludes", "enabled"}) {
    if (auto r = m->required(key); !r) return fail(r.error());
  }
  auto id = in_member("id", string_from_json(**m->required("id")));
  if (!id) return fail(id.error());
  t.id = std::move(*id);
  auto name = in_member("name", string_from_json(**m->required("name")));
  if (!name) return fail(name.error());
  t.name = std::move(*name);
  auto source = in_member("source", source_spec_from_json(**m->required("source")));
  if (!source) return fail(source.error());
  t.source = std::move(*source);
  auto target = in_member("targetDir", string_from_json(**m->required("targetDir")));
  if (!target) return fail(target.error());
  t.target_dir = std::move(*target);
  auto mode = in_member("mode", backup_mode_from_json(**m->required("mode")));
  if (!mode) return fail(mode.error());
  t.mode = *mode;
  auto excludes = in_member("excludes", string_list_from_json(**m->required("excludes")));
  if (!excludes) return fail(excludes.error());
  t.excludes = std::move(*excludes);
  if (const Json* sched = m->optional("schedule")) {
    auto s = in_member("schedule", schedule_from_json(*sched));
    if (!s) return fail(s.error());
    t.schedule = std::move(*s);
  }
  auto enabled = in_member("enabled", bool_from_json(**m->required("enabled")));
  if (!enabled) return fail(enabled.error());
  t.enabled = *enabled;
  auto last_run = in_member("lastRunAt", opt_string(*m, "lastRunAt"));
  if (!last_run) return fail(last_run.error());
  t.last_run_at = std::move(*last_run);
  if (const Json* lr = m->optional("lastResult")) {
    auto r = in_member("lastResult", last_result_from_json(*lr));
    if (!r) return fail(r.error());
    t.last_result = *r;
  }
  for (const auto& [key, member] :
       {std::pair{"savedAt", &BackupTask::saved_at}, std::pair{"lastSuccessAt", &BackupTask::last_success_at}}) {
    auto text = in_member(key, opt_string(*m, key));
    if (!text) return fail(text.error());
    t.*member = std::move(*text);
  }
  return t;
}

Result<AppSettings> app_settings_from_json(const Json& j) {
  auto m = Members::of(j, "a settings object");
  if (!m) return fail(m.error());
  for (const char* key :
       {"globalExcludes", "previewBeforeBackup", "startWithWindows", "mirrorWarningAccepted", "onboardingDone"}) {
    if (auto r = m->required(key); !r) return fail(r.error());
  }
  AppSettings s;
  auto ex = in_member("globalExcludes", string_list_from_json(**m->required("globalExcludes")));
  if (!ex) return fail(ex.error());
  s.global_excludes = std::move(*ex);
  struct Flag {
    const char* key;
    bool AppSettings::* member;
  };
  for (const Flag f : {Flag{"previewBeforeBackup", &AppSettings::preview_before_backup},
                       Flag{"startWithWindows", &AppSettings::start_with_windows},
                       Flag{"mirrorWarningAccepted", &AppSettings::mirror_warning_accepted},
                       Flag{"onboardingDone", &AppSettings::onboarding_done}}) {
    auto b = in_member(f.key, bool_from_json(**m->required(f.key)));
    if (!b) return fail(b.error());
    s.*(f.member) = *b;
  }
  // Later additions: a file written before them reads with their defaults.
  if (const Json* keep = m->optional("keepVersions")) {
    auto b = in_member("keepVersions", bool_from_json(*keep));
    if (!b) return fail(b.error());
    s.keep_versions = *b;
  }
  for (const auto& [key, member] : {std::pair{"versionDays", &AppSettings::version_days},
                                    std::pair{"deleteGuardPercent", &AppSettings::delete_guard_percent}}) {
    if (const Json* v = m->optional(key)) {
      auto n = in_member(key, unsigned_from_json<std::uint32_t>(*v, "u32"));
      if (!n) return fail(n.error());
      s.*member = *n;
    }
  }
  return s;
}

Result<AppConfig> app_config_from_json(const Json& j) {
  auto m = Members::of(j, "a configuration object");
  if (!m) return fail(m.error());
  auto settings_j = m->required("settings");
  if (!settings_j) return fail(settings_j.error());
  auto tasks_j = m->required("tasks");
  if (!tasks_j) return fail(tasks_j.error());
  AppConfig c;
  auto settings = in_member("settings", app_settings_from_json(**settings_j));
  if (!settings) return fail(settings.error());
  c.settings = std::move(*settings);
  if (!(*tasks_j)->is_array())
    return fail("invalid type: " + describe_json_type(**tasks_j) + ", expected a sequence at `tasks`");
  for (const auto& tj : **tasks_j) {
    auto t = in_member("tasks", backup_task_from_json(tj));
    if (!t) return fail(t.error());
    c.tasks.push_back(std::move(*t));
  }
  return c;
}

Json to_json(const PlanItem& v) {
  Json j = Json::object();
  j["action"] = to_text(v.action);
  j["relativePath"] = v.relative_path;
  j["size"] = v.size;
  j["sourcePath"] = v.source_path ? Json(*v.source_path) : Json(nullptr);
  j["targetPath"] = v.target_path;
  return j;
}

Json to_json(const BackupPlan& v) {
  Json j = Json::object();
  j["taskId"] = v.task_id;
  j["taskName"] = v.task_name;
  j["mode"] = to_text(v.mode);
  Json items = Json::array();
  for (const auto& item : v.items) items.push_back(to_json(item));
  j["items"] = std::move(items);
  j["createCount"] = v.create_count;
  j["updateCount"] = v.update_count;
  j["deleteCount"] = v.delete_count;
  j["bytesToCopy"] = v.bytes_to_copy;
  j["targetFreeBytes"] = v.target_free_bytes;
  j["spaceOk"] = v.space_ok;
  j["deletionGuard"] = v.deletion_guard ? to_json(*v.deletion_guard) : Json(nullptr);
  j["versionsBytes"] = v.versions_bytes;
  return j;
}

Json to_json(const DeletionGuard& v) {
  Json j = Json::object();
  j["deletions"] = v.deletions;
  j["backupEntries"] = v.backup_entries;
  j["percent"] = v.percent;
  j["limitPercent"] = v.limit_percent;
  return j;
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

namespace {

// Most texts need no escape: those are copied as they are; anything else
// takes the writer's own path, so both forms stay byte for byte the same.
void append_json_text(std::string& out, std::string_view text) {
  const bool plain = std::ranges::all_of(text, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b != '"' && b != '\\';
  });
  if (plain && is_valid_utf8(text)) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
  } else {
    out += dump_line(Json(text));
  }
}

void append_number(std::string& out, std::uint64_t n) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
  out.append(digits, end);
}

}  // namespace

void append_json_line(std::string& out, const BackupProgress& v) {
  // The members of to_json(BackupProgress), in its order.
  const std::pair<const char*, const std::string*> texts[] = {
      {R"({"taskId":)", &v.task_id},
      {R"(,"taskName":)", &v.task_name},
      {R"(,"phase":)", &v.phase},
      {R"(,"currentPath":)", &v.current_path},
  };
  const std::pair<const char*, std::uint64_t> numbers[] = {
      {R"(,"done":)", v.done},
      {R"(,"total":)", v.total},
      {R"(,"bytesDone":)", v.bytes_done},
      {R"(,"bytesTotal":)", v.bytes_total},
  };
  for (const auto& [key, text] : texts) {
    out += key;
    append_json_text(out, *text);
  }
  for (const auto& [key, n] : numbers) {
    out += key;
    append_number(out, n);
  }
  out.push_back('}');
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
  j["deletionGuard"] = v.deletion_guard ? to_json(*v.deletion_guard) : Json(nullptr);
  j["metadataSkipped"] = v.metadata_skipped;
  return j;
}

Json to_json(const ScheduleDue& v) {
  Json j = Json::object();
  j["taskId"] = v.task_id;
  j["taskName"] = v.task_name;
  j["missed"] = v.missed;
  j["dueAt"] = opt_text(v.due_at);
  return j;
}

Json to_json(const RestorePoint& v) {
  Json j = Json::object();
  j["version"] = v.version ? Json(*v.version) : Json(nullptr);
  j["files"] = v.files;
  j["bytes"] = v.bytes;
  j["newestModified"] = v.newest_modified ? Json(*v.newest_modified) : Json(nullptr);
  return j;
}

Json to_json(const BrowseEntry& v) {
  Json j = Json::object();
  j["name"] = v.name;
  j["kind"] = v.is_dir ? "folder" : "file";
  j["size"] = v.size;
  j["modified"] = v.modified;
  return j;
}

Json to_json(const RestoreSummary& v) {
  Json j = Json::object();
  j["taskId"] = v.task_id;
  j["taskName"] = v.task_name;
  j["success"] = v.success;
  j["cancelled"] = v.cancelled;
  j["restored"] = v.restored;
  j["skipped"] = v.skipped;
  j["conflicts"] = v.conflicts;
  j["failed"] = v.failed;
  j["bytes"] = v.bytes;
  j["durationMs"] = v.duration_ms;
  j["errors"] = v.errors;
  j["conflictPaths"] = v.conflict_paths;
  j["destination"] = v.destination;
  j["logPath"] = v.log_path ? Json(*v.log_path) : Json(nullptr);
  j["metadataSkipped"] = v.metadata_skipped;
  return j;
}

}  // namespace vellum
