/*
 * Converts the store's records between their C++ structs and Json: tasks, settings and the whole
 * configuration in both directions, and plans, progress and summaries mostly outward. Decoders go
 * through Members, which refuses non-objects and duplicate keys. They return the first error they
 * meet, wrapped by in_member with each enclosing member name. Members added later are read as
 * optional, so an older file keeps the struct's defaults for them. append_json_line writes a
 * progress record as text directly, and must stay in step with to_json(BackupProgress).
 */
#include "store/codec.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "store/messages.h"
#include "text/utf8.h"

namespace vellum {

namespace {

// An empty optional becomes JSON null rather than a missing key; the decoders read null and
// absence alike, so the value round-trips.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

namespace msg = store_messages;

// Walks the members of one JSON object for a record decoder.
class Members {
 public:
  // Rejects a repeated key before any member is read, so lookups by key never have to choose
  // between two values.
  static Result<Members> of(const Json& j, std::string_view what) {
    if (!j.is_object()) return fail(msg::invalid_type(describe_json_type(j), msg::expected(what)));
    if (const auto* dup = duplicate_member(j)) return fail(msg::duplicate_field(*dup));
    return Members(j);
  }

  // The returned pointer points into the Json given to of(), which must outlive both this Members
  // and the pointer.
  [[nodiscard]] Result<const Json*> required(std::string_view key) const {
    const auto it = obj_->find(std::string(key));
    if (it == obj_->end()) return fail(msg::missing_field(key));
    return &*it;
  }

  // nullptr when the member is missing or null.
  [[nodiscard]] const Json* optional(std::string_view key) const {
    // A member written as null is treated as if it were absent, which is how the encoders write
    // empty optionals.
    const auto it = obj_->find(std::string(key));
    if (it == obj_->end() || it->is_null()) return nullptr;
    return &*it;
  }

 private:
  explicit Members(const Json& j) : obj_(&j) {}
  const Json* obj_;
};

Result<bool> bool_from_json(const Json& j) {
  // There is no coercion: 0, 1 and "true" are all type errors.
  if (!j.is_boolean()) return fail(msg::invalid_type(describe_json_type(j), msg::kExpectedBoolean));
  return j.get<bool>();
}

// Accepts only whole non-negative numbers that fit T. For T = uint8_t, 7 passes; 300 fails as an
// invalid integer "300"; -1 fails as an invalid integer "-1"; 2.5 and "7" fail as the wrong type.
// The unsigned form is tried first; the signed branch covers values the program built itself as
// signed.
template <class T>
Result<T> unsigned_from_json(const Json& j, const char* type_name) {
  const auto expected_text = msg::expected(type_name);
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > std::numeric_limits<T>::max()) {
      return fail(msg::invalid_integer(std::to_string(v), expected_text));
    }
    return static_cast<T>(v);
  }
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0) {
    // A non-negative value built in code may be held as signed; same number.
    const auto v = static_cast<std::uint64_t>(j.get<std::int64_t>());
    if (v > std::numeric_limits<T>::max()) {
      return fail(msg::invalid_integer(std::to_string(v), expected_text));
    }
    return static_cast<T>(v);
  }
  if (j.is_number_integer()) {
    return fail(msg::invalid_integer(std::to_string(j.get<std::int64_t>()), expected_text));
  }
  return fail(msg::invalid_type(describe_json_type(j), expected_text));
}

Result<std::optional<std::string>> opt_string(const Members& m, std::string_view key) {
  // Missing or null gives an empty optional; a present value that is not a string is an error.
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
  // Nested decoders wrap again on the way out. A bad "path" inside a task's "source" is named
  // first by the inner in_member("path") and then by the outer in_member("source").
  if (!r) return fail(msg::at_member(r.error(), key));
  return r;
}

Result<ScheduleKind> schedule_kind_from_json(const Json& j) {
  if (!j.is_string()) return fail(msg::invalid_type(describe_json_type(j), msg::kExpectedScheduleKind));
  const auto& s = j.get_ref<const std::string&>();
  // Exact, case-sensitive matches; "Daily" or an unknown kind fails and lists the accepted kinds.
  if (s == "daily") return ScheduleKind::Daily;
  if (s == "weekly") return ScheduleKind::Weekly;
  if (s == "interval_hours") return ScheduleKind::IntervalHours;
  return fail(msg::unknown_variant(s, msg::kScheduleKinds));
}

}  // namespace

Json to_json(const SourceSpec& v) {
  Json j = Json::object();
  // A desktop source writes only its type; a path source adds "path", which the decoder then
  // requires.
  if (v.is_desktop()) {
    j["type"] = "desktop";
  } else {
    j["type"] = "path";
    j["path"] = v.path;
  }
  return j;
}

// Every key is always written, with null for an empty optional, so the output has the same shape
// whatever is set.
Json to_json(const Schedule& v) {
  Json j = Json::object();
  j["kind"] = to_text(v.kind);
  j["time"] = opt_text(v.time);
  if (v.weekdays) {
    Json days = Json::array();
    // Each weekday is widened before it is stored, so it is written as a number; the decoder reads
    // it back as a u8.
    for (auto d : *v.weekdays) days.push_back(static_cast<unsigned>(d));
    j["weekdays"] = std::move(days);
  } else {
    j["weekdays"] = nullptr;
  }
  j["everyHours"] = v.every_hours ? Json(*v.every_hours) : Json(nullptr);
  j["intervalStartAt"] = opt_text(v.interval_start_at);
  return j;
}

// Writes every member. backup_task_from_json requires only the first seven keys of this set and
// falls back to defaults for the rest.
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
  j["targetId"] = opt_text(v.target_id);
  j["runWhenConnected"] = v.run_when_connected;
  j["lastVerifiedAt"] = opt_text(v.last_verified_at);
  j["lastRunCancelled"] = v.last_run_cancelled;
  j["continuous"] = v.continuous;
  j["beforeRun"] = v.before_run ? Json(*v.before_run) : Json(nullptr);
  j["afterRun"] = v.after_run ? Json(*v.after_run) : Json(nullptr);
  return j;
}

// Writes all settings; app_settings_from_json requires only the first five.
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
  j["verifyAfterCopy"] = v.verify_after_copy;
  j["scrubPercent"] = v.scrub_percent;
  j["keepAllDays"] = v.keep_all_days;
  j["keepDailyDays"] = v.keep_daily_days;
  j["continuousDelaySeconds"] = v.continuous_delay_seconds;
  j["maxWriteMBps"] = v.max_write_mbps;
  j["pauseOnBattery"] = v.pause_on_battery;
  j["hookTimeoutSeconds"] = v.hook_timeout_seconds;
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
  if (!j.is_string()) return fail(msg::invalid_type(describe_json_type(j), msg::kExpectedString));
  return j.get<std::string>();
}

Result<std::uint32_t> u32_from_json(const Json& j) { return unsigned_from_json<std::uint32_t>(j, "u32"); }

Result<std::vector<std::string>> string_list_from_json(const Json& j) {
  // The first non-string element fails the whole list; the error does not say which element it
  // was.
  if (!j.is_array()) return fail(msg::invalid_type(describe_json_type(j), msg::kExpectedSequence));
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
  if (!j.is_string()) return fail(msg::invalid_type(describe_json_type(j), msg::kExpectedBackupMode));
  const auto& s = j.get_ref<const std::string&>();
  if (s == "mirror") return BackupMode::Mirror;
  if (s == "incremental") return BackupMode::Incremental;
  return fail(msg::unknown_variant(s, msg::kBackupModes));
}

Result<LastResult> last_result_from_json(const Json& j) {
  if (!j.is_string()) return fail(msg::invalid_type(describe_json_type(j), msg::kExpectedLastResult));
  const auto& s = j.get_ref<const std::string&>();
  if (s == "success") return LastResult::Success;
  if (s == "partial") return LastResult::Partial;
  if (s == "failed") return LastResult::Failed;
  return fail(msg::unknown_variant(s, msg::kLastResults));
}

// A "desktop" source ignores any other members. A "path" source requires a string "path", and
// every other type value is refused.
Result<SourceSpec> source_spec_from_json(const Json& j) {
  auto m = Members::of(j, msg::kSourceObject);
  if (!m) return fail(m.error());
  auto type = m->required("type");
  if (!type) return fail(type.error());
  if (!(*type)->is_string()) return fail(msg::invalid_type(describe_json_type(**type), msg::kExpectedSourceType));
  const auto& t = (*type)->get_ref<const std::string&>();
  if (t == "desktop") return SourceSpec::desktop();
  if (t != "path") return fail(msg::unknown_variant(t, msg::kSourceTypes));
  auto path = m->required("path");
  if (!path) return fail(path.error());
  auto text = in_member("path", string_from_json(**path));
  if (!text) return fail(text.error());
  return SourceSpec::from_path(std::move(*text));
}

Result<Schedule> schedule_from_json(const Json& j) {
  auto m = Members::of(j, msg::kScheduleObject);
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
  // Missing or null weekdays leave the field unset, while an empty array sets it to an empty list.
  // Each day must fit a u8, so 256 fails, but no narrower range is checked here.
  if (const Json* days = m->optional("weekdays")) {
    if (!days->is_array()) return fail(msg::invalid_type(describe_json_type(*days), msg::kExpectedWeekdays));
    std::vector<std::uint8_t> list;
    for (const auto& d : *days) {
      auto v = in_member("weekdays", unsigned_from_json<std::uint8_t>(d, "u8"));
      if (!v) return fail(v.error());
      list.push_back(*v);
    }
    s.weekdays = std::move(list);
  }
  // everyHours must fit u32; 0 passes this decoder.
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
  auto m = Members::of(j, msg::kTaskObject);
  if (!m) return fail(m.error());
  BackupTask t;
  // Required members first, in the written order, so the first missing one is named.
  for (const char* key : {"id", "name", "source", "targetDir", "mode", "excludes", "enabled"}) {
    if (auto r = m->required(key); !r) return fail(r.error());
  }
  // The dereferences here cannot fail, because each key was found by the loop above.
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
  // A null schedule counts as none, the same as a missing one.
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
  // Member pointers let one loop fill four optional-text fields that share a rule; adding another
  // such field is one more pair here.
  for (const auto& [key, member] :
       {std::pair{"savedAt", &BackupTask::saved_at}, std::pair{"lastSuccessAt", &BackupTask::last_success_at},
        std::pair{"targetId", &BackupTask::target_id}, std::pair{"lastVerifiedAt", &BackupTask::last_verified_at}}) {
    auto text = in_member(key, opt_string(*m, key));
    if (!text) return fail(text.error());
    t.*member = std::move(*text);
  }
  // These bools keep the struct's defaults when missing or null; present values must be real
  // booleans.
  for (const auto& [key, member] : {std::pair{"runWhenConnected", &BackupTask::run_when_connected},
                                    std::pair{"continuous", &BackupTask::continuous}}) {
    if (const Json* v = m->optional(key)) {
      auto b = in_member(key, bool_from_json(*v));
      if (!b) return fail(b.error());
      t.*member = *b;
    }
  }
  if (const Json* cancelled = m->optional("lastRunCancelled")) {
    auto b = in_member("lastRunCancelled", bool_from_json(*cancelled));
    if (!b) return fail(b.error());
    t.last_run_cancelled = *b;
  }
  for (const auto& [key, member] :
       {std::pair{"beforeRun", &BackupTask::before_run}, std::pair{"afterRun", &BackupTask::after_run}}) {
    if (const Json* list = m->optional(key)) {
      auto words = in_member(key, string_list_from_json(*list));
      if (!words) return fail(words.error());
      t.*member = std::move(*words);
    }
  }
  return t;
}

Result<AppSettings> app_settings_from_json(const Json& j) {
  auto m = Members::of(j, msg::kSettingsObject);
  if (!m) return fail(m.error());
  // Only these five settings are required; every other setting is optional, so a file that lacks
  // one still loads.
  for (const char* key :
       {"globalExcludes", "previewBeforeBackup", "startWithWindows", "mirrorWarningAccepted", "onboardingDone"}) {
    if (auto r = m->required(key); !r) return fail(r.error());
  }
  AppSettings s;
  auto ex = in_member("globalExcludes", string_list_from_json(**m->required("globalExcludes")));
  if (!ex) return fail(ex.error());
  s.global_excludes = std::move(*ex);
  // Pairs a key with a pointer to a bool member so that the required and the optional flags share
  // one shape.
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
  for (const Flag f :
       {Flag{"keepVersions", &AppSettings::keep_versions}, Flag{"verifyAfterCopy", &AppSettings::verify_after_copy},
        Flag{"pauseOnBattery", &AppSettings::pause_on_battery}}) {
    if (const Json* v = m->optional(f.key)) {
      auto b = in_member(f.key, bool_from_json(*v));
      if (!b) return fail(b.error());
      s.*(f.member) = *b;
    }
  }
  // Each number must fit u32, as an unsigned or non-negative integer, or the file is refused; no
  // other bounds are checked here.
  for (const auto& [key, member] :
       {std::pair{"versionDays", &AppSettings::version_days},
        std::pair{"deleteGuardPercent", &AppSettings::delete_guard_percent},
        std::pair{"scrubPercent", &AppSettings::scrub_percent}, std::pair{"keepAllDays", &AppSettings::keep_all_days},
        std::pair{"keepDailyDays", &AppSettings::keep_daily_days},
        std::pair{"continuousDelaySeconds", &AppSettings::continuous_delay_seconds},
        std::pair{"maxWriteMBps", &AppSettings::max_write_mbps},
        std::pair{"hookTimeoutSeconds", &AppSettings::hook_timeout_seconds}}) {
    if (const Json* v = m->optional(key)) {
      auto n = in_member(key, unsigned_from_json<std::uint32_t>(*v, "u32"));
      if (!n) return fail(n.error());
      s.*member = *n;
    }
  }
  return s;
}

Result<AppConfig> app_config_from_json(const Json& j) {
  auto m = Members::of(j, msg::kConfigurationObject);
  if (!m) return fail(m.error());
  // Both members are checked for presence before either is decoded, so a missing "tasks" is
  // reported even when "settings" holds a bad value.
  auto settings_j = m->required("settings");
  if (!settings_j) return fail(settings_j.error());
  auto tasks_j = m->required("tasks");
  if (!tasks_j) return fail(tasks_j.error());
  AppConfig c;
  auto settings = in_member("settings", app_settings_from_json(**settings_j));
  if (!settings) return fail(settings.error());
  c.settings = std::move(*settings);
  if (!(*tasks_j)->is_array()) return fail(msg::invalid_type(describe_json_type(**tasks_j), msg::kExpectedTasks));
  for (const auto& tj : **tasks_j) {
    // A bad task is named only as "tasks", with no index; the first bad task stops the whole load,
    // and no partial list is returned.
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
  // A null sourcePath is kept as null in the output, not dropped.
  j["sourcePath"] = v.source_path ? Json(*v.source_path) : Json(nullptr);
  j["targetPath"] = v.target_path;
  return j;
}

Json to_json(const ReclaimPlan& v) {
  Json j = Json::object();
  j["files"] = v.files;
  j["bytes"] = v.bytes;
  j["lastCopies"] = v.last_copies;
  j["lastCopiesBytes"] = v.last_copies_bytes;
  return j;
}

namespace {

Json excluded_rules_json(const std::vector<ExcludedRule>& rules) {
  // Writes each rule as an object with the rule text and its match count, in the vector's order.
  Json out = Json::array();
  for (const auto& r : rules) {
    Json j = Json::object();
    j["rule"] = r.rule;
    j["count"] = r.count;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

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
  // The guard is written as a nested object, or as null when the plan has none.
  j["deletionGuard"] = v.deletion_guard ? to_json(*v.deletion_guard) : Json(nullptr);
  j["versionsBytes"] = v.versions_bytes;
  j["sameDisk"] = v.same_disk;
  j["reclaimableBytes"] = v.reclaimable_bytes;
  j["reclaimPlan"] = to_json(v.reclaim_plan);
  j["pinnedBytes"] = v.pinned_bytes;
  j["excludedCount"] = v.excluded_count;
  j["excludedByRule"] = excluded_rules_json(v.excluded_by_rule);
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
  append_timing(j, v.timing);
  return j;
}

// Shared by to_json(BackupProgress). etaMs and stalledMs are written as null when they are empty,
// so both keys are always present.
void append_timing(Json& j, const ProgressTiming& v) {
  j["elapsedMs"] = v.elapsed_ms;
  j["bytesPerSecond"] = v.bytes_per_second;
  j["etaMs"] = v.eta_ms ? Json(*v.eta_ms) : Json(nullptr);
  j["stalledMs"] = v.stalled_ms ? Json(*v.stalled_ms) : Json(nullptr);
}

Json to_json(const PlanProgress& v) {
  Json j = Json::object();
  j["taskId"] = v.task_id;
  j["taskName"] = v.task_name;
  j["folders"] = v.folders;
  j["files"] = v.files;
  return j;
}

namespace {

// Most texts need no escape: those are copied as they are; anything else
// takes the writer's own path, so both forms stay byte for byte the same.
void append_json_text(std::string& out, std::string_view text) {
  // Control bytes below 0x20, the quote and the backslash all need escapes. Each char is widened
  // to unsigned first, so bytes from 0x80 upward are not read as negative; such bytes still pass
  // only if the text is valid UTF-8.
  const bool plain = std::ranges::all_of(text, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b != '"' && b != '\\';
  });
  // For example, task-1 is copied between quotes, while a"b or text that is not valid UTF-8 goes
  // through dump_line.
  if (plain && is_valid_utf8(text)) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
  } else {
    out += dump_line(Json(text));
  }
}

void append_number(std::string& out, std::uint64_t n) {
  // A uint64 has at most 20 decimal digits, so 24 bytes always suffice and to_chars cannot run out
  // of room.
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
  out.append(digits, end);
}

}  // namespace

// Appends one progress record as compact JSON straight to out, with no intermediate Json object.
// It adds no line break of its own. Any member added to or reordered in to_json(BackupProgress)
// must be mirrored here, or the two forms stop matching.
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
  // The four text members first and then the four counts, which is the order to_json writes them
  // in.
  for (const auto& [key, text] : texts) {
    out += key;
    append_json_text(out, *text);
  }
  for (const auto& [key, n] : numbers) {
    out += key;
    append_number(out, n);
  }
  out += R"(,"elapsedMs":)";
  append_number(out, v.timing.elapsed_ms);
  out += R"(,"bytesPerSecond":)";
  append_number(out, v.timing.bytes_per_second);
  // An empty optional is written as the literal null, matching append_timing.
  const std::pair<const char*, const std::optional<std::uint64_t>*> maybe[] = {
      {R"(,"etaMs":)", &v.timing.eta_ms},
      {R"(,"stalledMs":)", &v.timing.stalled_ms},
  };
  for (const auto& [key, n] : maybe) {
    out += key;
    if (*n) {
      append_number(out, **n);
    } else {
      out += "null";
    }
  }
  out.push_back('}');
}

Json to_json(const TaskSummary& v) {
  // Writes the full summary. task_summary_from_json reads back a subset of these members, and the
  // rest keep their defaults.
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
  j["sameDisk"] = v.same_disk;
  j["versionsRemoved"] = v.versions_removed;
  j["versionsRemovedBytes"] = v.versions_removed_bytes;
  j["metadataSkipped"] = v.metadata_skipped;
  j["versionsThinned"] = v.versions_thinned;
  j["versionsThinnedBytes"] = v.versions_thinned_bytes;
  j["versionFilesRemoved"] = v.version_files_removed;
  j["lastCopiesRemoved"] = v.last_copies_removed;
  j["lastCopiesHeld"] = v.last_copies_held ? to_json(*v.last_copies_held) : Json(nullptr);
  j["deletionsHeld"] = v.deletions_held;
  j["excludedCount"] = v.excluded_count;
  j["excludedByRule"] = excluded_rules_json(v.excluded_by_rule);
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
  // An empty version or newest time is written as null.
  j["version"] = v.version ? Json(*v.version) : Json(nullptr);
  j["files"] = v.files;
  j["bytes"] = v.bytes;
  j["newestModified"] = v.newest_modified ? Json(*v.newest_modified) : Json(nullptr);
  j["pinned"] = v.pinned;
  return j;
}

Json to_json(const BrowseEntry& v) {
  Json j = Json::object();
  j["name"] = v.name;
  // The boolean is written as the word "folder" or "file".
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
  j["version"] = opt_text(v.version);
  j["metadataSkipped"] = v.metadata_skipped;
  return j;
}

namespace {

// The members of one summary record, decoded by kind into the record.
template <class Record>
class SummaryReader {
 public:
  // Fills a record through chained calls, one per member. After the first error, each later call
  // does nothing, and done() reports that first error. The reader keeps references to the Members
  // and to the record, so both must outlive the chain; the decoders below use it within one
  // expression.
  SummaryReader(const Members& m, Record& r) : m_(m), r_(r) {}

  SummaryReader& text(const char* key, std::string Record::* member) {
    if (error_.empty()) {
      if (auto j = m_.required(key); !j) {
        error_ = j.error();
      } else if (auto v = in_member(key, string_from_json(**j)); !v) {
        error_ = v.error();
      } else {
        r_.*member = std::move(*v);
      }
    }
    return *this;
  }
  SummaryReader& flag(const char* key, bool Record::* member) {
    if (error_.empty()) {
      if (auto j = m_.required(key); !j) {
        error_ = j.error();
      } else if (auto v = in_member(key, bool_from_json(**j)); !v) {
        error_ = v.error();
      } else {
        r_.*member = *v;
      }
    }
    return *this;
  }
  SummaryReader& count(const char* key, std::uint64_t Record::* member) {
    if (error_.empty()) {
      if (auto j = m_.required(key); !j) {
        error_ = j.error();
      } else if (auto v = in_member(key, unsigned_from_json<std::uint64_t>(**j, "u64")); !v) {
        error_ = v.error();
      } else {
        r_.*member = *v;
      }
    }
    return *this;
  }
  SummaryReader& texts(const char* key, std::vector<std::string> Record::* member) {
    if (error_.empty()) {
      if (auto j = m_.required(key); !j) {
        error_ = j.error();
      } else if (auto v = in_member(key, string_list_from_json(**j)); !v) {
        error_ = v.error();
      } else {
        r_.*member = std::move(*v);
      }
    }
    return *this;
  }
  // Missing or null leaves the member empty rather than failing, unlike the other readers.
  SummaryReader& optional_text(const char* key, std::optional<std::string> Record::* member) {
    if (error_.empty()) {
      if (auto v = in_member(key, opt_string(m_, key)); !v) {
        error_ = v.error();
      } else {
        r_.*member = std::move(*v);
      }
    }
    return *this;
  }
  // Returns a copy of the record that was filled, not the caller's own object.
  [[nodiscard]] Result<Record> done() const {
    if (!error_.empty()) return fail(error_);
    return r_;
  }

 private:
  const Members& m_;
  Record& r_;
  std::string error_;
};

}  // namespace

Result<DeletionGuard> deletion_guard_from_json(const Json& j) {
  auto m = Members::of(j, "a deletion guard object");
  if (!m) return fail(m.error());
  DeletionGuard g;
  // The three counts are u64 and required; limitPercent, read after them, must fit u32.
  for (const auto& [key, member] :
       {std::pair{"deletions", &DeletionGuard::deletions}, std::pair{"backupEntries", &DeletionGuard::backup_entries},
        std::pair{"percent", &DeletionGuard::percent}}) {
    auto field = m->required(key);
    if (!field) return fail(field.error());
    auto v = in_member(key, unsigned_from_json<std::uint64_t>(**field, "u64"));
    if (!v) return fail(v.error());
    g.*member = *v;
  }
  auto limit = m->required("limitPercent");
  if (!limit) return fail(limit.error());
  auto v = in_member("limitPercent", u32_from_json(**limit));
  if (!v) return fail(v.error());
  g.limit_percent = *v;
  return g;
}

// The chain stops at the first bad member, in the order listed. For example, a summary with
// "copied": -1 fails there, naming "copied", even if later members are fine.
Result<TaskSummary> task_summary_from_json(const Json& j) {
  auto m = Members::of(j, "a task summary object");
  if (!m) return fail(m.error());
  TaskSummary s;
  auto read = SummaryReader<TaskSummary>(*m, s)
                  .text("taskId", &TaskSummary::task_id)
                  .text("taskName", &TaskSummary::task_name)
                  .flag("success", &TaskSummary::success)
                  .flag("cancelled", &TaskSummary::cancelled)
                  .count("copied", &TaskSummary::copied)
                  .count("updated", &TaskSummary::updated)
                  .count("deleted", &TaskSummary::deleted)
                  .count("skipped", &TaskSummary::skipped)
                  .count("failed", &TaskSummary::failed)
                  .count("bytesCopied", &TaskSummary::bytes_copied)
                  .count("durationMs", &TaskSummary::duration_ms)
                  .texts("errors", &TaskSummary::errors)
                  .optional_text("logPath", &TaskSummary::log_path)
                  .done();
  // Returning early keeps the chain's error; the optional members below are read only on success.
  if (!read) return read;
  // A later addition: summaries from before it have no guard.
  if (const Json* guard = m->optional("deletionGuard")) {
    auto g = in_member("deletionGuard", deletion_guard_from_json(*guard));
    if (!g) return fail(g.error());
    read->deletion_guard = *g;
  }
  // deletionsHeld stays at its default when missing or null.
  if (const Json* held = m->optional("deletionsHeld")) {
    auto n = in_member("deletionsHeld", unsigned_from_json<std::uint64_t>(*held, "u64"));
    if (!n) return fail(n.error());
    read->deletions_held = *n;
  }
  return read;
}

Result<RestoreSummary> restore_summary_from_json(const Json& j) {
  auto m = Members::of(j, "a restore summary object");
  if (!m) return fail(m.error());
  RestoreSummary s;
  // All listed members are required except logPath and version, which may be missing or null.
  return SummaryReader<RestoreSummary>(*m, s)
      .text("taskId", &RestoreSummary::task_id)
      .text("taskName", &RestoreSummary::task_name)
      .flag("success", &RestoreSummary::success)
      .flag("cancelled", &RestoreSummary::cancelled)
      .count("restored", &RestoreSummary::restored)
      .count("skipped", &RestoreSummary::skipped)
      .count("conflicts", &RestoreSummary::conflicts)
      .count("failed", &RestoreSummary::failed)
      .count("bytes", &RestoreSummary::bytes)
      .count("durationMs", &RestoreSummary::duration_ms)
      .texts("errors", &RestoreSummary::errors)
      .texts("conflictPaths", &RestoreSummary::conflict_paths)
      .text("destination", &RestoreSummary::destination)
      .optional_text("logPath", &RestoreSummary::log_path)
      .optional_text("version", &RestoreSummary::version)
      .done();
}

Json to_json(const VerifySummary& v) {
  Json j = Json::object();
  // A plain mapping with every member always written; VerifySummary has no decoder in this set.
  j["checked"] = v.checked;
  j["bytes"] = v.bytes;
  j["damaged"] = v.damaged;
  j["missing"] = v.missing;
  j["unindexed"] = v.unindexed;
  j["durationMs"] = v.duration_ms;
  j["errors"] = v.errors;
  j["cancelled"] = v.cancelled;
  return j;
}

Json to_json(const RepairSummary& v) {
  // A plain mapping with every member always written.
  Json j = Json::object();
  j["repaired"] = v.repaired;
  j["errors"] = v.errors;
  j["durationMs"] = v.duration_ms;
  return j;
}

}  // namespace vellum
