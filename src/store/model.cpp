/*
 * Gives the enums their stored text forms, supplies default settings and default task names, and
 * checks or normalises settings and tasks before they are stored. prepare_task takes its task by
 * value and returns either the adjusted copy or the first error, so a refused task leaves the
 * caller's copy untouched. It fills in a missing id and a blank name, validates an interval
 * schedule and both hook lists, and stamps saved_at. check_settings and check_task_paths change
 * nothing and report only the first problem they find.
 */
#include "store/model.h"

#include "platform/random.h"
#include "store/time_text.h"
#include "text/utf8.h"

namespace vellum {

// Any value other than Mirror is written as "incremental".
const char* to_text(BackupMode v) { return v == BackupMode::Mirror ? "mirror" : "incremental"; }

const char* to_text(ScheduleKind v) {
  switch (v) {
    case ScheduleKind::Daily:
      return "daily";
    case ScheduleKind::Weekly:
      return "weekly";
    case ScheduleKind::IntervalHours:
      return "interval_hours";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "daily";
}

const char* to_text(LastResult v) {
  switch (v) {
    case LastResult::Success:
      return "success";
    case LastResult::Partial:
      return "partial";
    case LastResult::Failed:
      return "failed";
  }
  return "failed";
}

// Starts from the member defaults of AppSettings and adds only the global exclude list.
AppSettings default_settings() {
  AppSettings s;
  s.global_excludes = {"node_modules", ".git",        ".svn",      "__pycache__", ".venv", "venv",  "target",
                       "Thumbs.db",    "desktop.ini", ".DS_Store", "*.tmp",       "~$*",   "*.part"};
  return s;
}

namespace {

// Unicode White_Space code points, as trimmed at both ends of a name.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes UTF-8 sequences of up to three bytes and requires every code point to be white space. An
// empty string counts as blank. A four-byte lead byte, a stray continuation byte or a sequence cut
// short returns false, so such a name is kept as given.
bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      // For example, C2 A0 gives ((0x02) << 6) | 0x20 = 0xA0, the no-break space, which counts as
      // blank.
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else {
      return false;
    }
    if (!is_unicode_space(cp)) return false;
    i += len;
  }
  return true;
}

}  // namespace

// Strips trailing separators and takes the last component. "D:\\Photos\\" becomes "Photos", while
// "/" stays "/" (the loop keeps one character), leaves an empty last part and falls back to
// kUnnamedTaskName.
std::string default_task_name(const SourceSpec& source) {
  if (source.is_desktop()) return store_messages::kDesktopTaskName;
  std::string_view p = source.path;
  // A trailing separator does not hide the last folder's name.
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  const auto cut = p.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? p : p.substr(cut + 1);
  if (last.empty() || last == ".." || last == "." || last == "/" || last == "\\")
    return store_messages::kUnnamedTaskName;
  // Passed through lossy_text, so a last component whose bytes are not valid UTF-8 still yields a
  // text name.
  return lossy_text(last);
}

// Fields are unsigned, so delete_guard_percent, scrub_percent, keep_all_days and keep_daily_days
// need only an upper bound; their 0 is valid and means off or none.
Status check_settings(const AppSettings& settings) {
  if (settings.version_days < 1 || settings.version_days > kMaxVersionDays) return fail(kVersionDaysRangeError);
  if (settings.delete_guard_percent > 100) return fail(kDeleteGuardRangeError);
  if (settings.scrub_percent > 100) return fail(kScrubRangeError);
  if (settings.keep_all_days > kMaxVersionDays) return fail(kKeepAllDaysRangeError);
  if (settings.keep_daily_days > kMaxVersionDays) return fail(kKeepDailyDaysRangeError);
  if (settings.continuous_delay_seconds < kMinContinuousDelaySeconds ||
      settings.continuous_delay_seconds > kMaxContinuousDelaySeconds) {
    return fail(kContinuousDelayRangeError);
  }
  if (settings.hook_timeout_seconds < 1 || settings.hook_timeout_seconds > kMaxHookTimeoutSeconds) {
    return fail(kHookTimeoutRangeError);
  }
  return {};
}

Status check_task_paths(const BackupTask& task) {
  // A desktop source has an empty path, so only its target_dir can fail here.
  if (task.source.path.find('\0') != std::string::npos || task.target_dir.find('\0') != std::string::npos) {
    return fail(kPathHasNul);
  }
  return {};
}

Result<BackupTask> prepare_task(BackupTask task) {
  // An id that is already set is kept, so saving a task again does not change its identity.
  if (task.id.empty()) task.id = platform::uuid_v4();
  if (is_blank(task.name)) task.name = default_task_name(task.source);
  // Read once, so saved_at and a newly set interval_start_at carry the same time.
  const std::string now = now_rfc3339_local();
  if (task.schedule && task.schedule->kind == ScheduleKind::IntervalHours) {
    const auto& hours = task.schedule->every_hours;
    // A missing every_hours fails just like 0 or 169. Daily and weekly schedules are not checked
    // here.
    if (!hours || *hours == 0 || *hours > 168) return fail(kIntervalRangeError);
    // An existing start time is kept, so saving the task again does not shift its interval.
    if (!task.schedule->interval_start_at) task.schedule->interval_start_at = now;
  }
  // Pointers to both members, so the reset below changes the task that is returned.
  for (auto* hook : {&task.before_run, &task.after_run}) {
    if (!*hook) continue;
    // An empty list is no command; one without a program cannot start.
    if ((*hook)->empty()) {
      hook->reset();
      continue;
    }
    // Only the program, the first element, must be non-empty; later arguments may be empty
    // strings.
    if ((*hook)->front().empty()) return fail(kHookProgramMissing);
    for (const auto& arg : **hook) {
      if (arg.find('\0') != std::string::npos) return fail(kHookHasNul);
    }
  }
  // Stamped only on success; every earlier failure returns without a task.
  task.saved_at = now;
  return task;
}

}  // namespace vellum
