/*
 * Picks the data folder, reads and writes config.json, and clears up what unusable files and
 * cut-off saves leave behind. load_config never fails: any read, UTF-8, parse or decode failure
 * keeps the default settings and sets unusable_file_present, so keep_unusable_config can move the
 * file aside before write_config replaces it. write_config writes the bytes from
 * encode_config_text in one atomic replace, and remove_stale_config_temps deletes only regular
 * files that is_config_temp_name accepts.
 */
#include "store/config_store.h"

#include "platform/clock.h"
#include "platform/file_copy.h"
#include "platform/file_info.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "store/codec.h"
#include "store/time_text.h"
#include "text/sys_error_text.h"
#include "text/utf8.h"

namespace vellum {

namespace fs = std::filesystem;

bool is_installed_layout(const fs::path& executable) {
  if (platform::path_text(executable).starts_with("/usr/")) return true;
  const fs::path dir = executable.parent_path();
  // The desktop program of an install, in <prefix>/libexec/vellum-backup.
  if (dir.filename() == "vellum-backup" && dir.parent_path().filename() == "libexec") return true;
  // The launcher of an install, in <prefix>/bin beside <prefix>/libexec/vellum-backup.
  return dir.filename() == "bin" && platform::path_exists_no_follow(dir.parent_path() / "libexec" / "vellum-backup");
}

fs::path choose_data_dir_for(const fs::path& executable) {
  // An empty path, or a bare file name with no folder, has nowhere beside it to keep data, so it
  // goes straight to the user data home.
  if (!executable.empty() && executable.has_parent_path() && !is_installed_layout(executable)) {
    const fs::path candidate = executable.parent_path() / "data";
    const auto probed = platform::probe_writable_dir(candidate);
    if (probed) return candidate;
    // Writable but full or failing: a configuration kept there stays the
    // one in use, and its saves report the disk's errors. Moving on to
    // another folder would hide every task and strand new ones there.
    if (!platform::is_write_refused(probed.error()) && platform::path_exists_no_follow(candidate / "config.json")) {
      return candidate;
    }
  }
  const auto base = platform::user_data_home();
  // Without a data home the folder is made relative to the working directory, as "./Vellum
  // Backup".
  const fs::path dir = (base ? *base : fs::path(".")) / "Vellum Backup";
  // A folder that cannot be made here shows up as the save's own error.
  (void)platform::create_directories(dir);
  (void)platform::create_directories(dir / "logs");
  return dir;
}

fs::path choose_data_dir() {
  auto exe = platform::executable_path();
  return choose_data_dir_for(exe ? *exe : fs::path());
}

LoadedConfig load_config(const fs::path& config_path) {
  LoadedConfig out;
  out.config.settings = default_settings();
  auto text = platform::read_file(config_path);
  if (!text) {
    // A missing file is not unusable, so a first run starts from the defaults and nothing is moved
    // aside; anything at the path, even a dangling link, is flagged.
    out.unusable_file_present = platform::path_exists_no_follow(config_path);
    return out;
  }
  if (!is_valid_utf8(*text)) {
    out.unusable_file_present = true;
    return out;
  }
  auto json = parse_json(*text);
  if (!json) {
    out.unusable_file_present = true;
    return out;
  }
  // Well-formed JSON whose members fail the strict decoders is flagged the same way as text that
  // does not parse.
  auto config = app_config_from_json(*json);
  if (!config) {
    out.unusable_file_present = true;
    return out;
  }
  out.config = std::move(*config);
  return out;
}

bool anchor_interval_schedules(AppConfig& config) {
  bool changed = false;
  for (auto& task : config.tasks) {
    // Tasks without a schedule, other schedule kinds and anchored intervals are skipped, so a
    // second call changes nothing and returns false.
    if (!task.schedule || task.schedule->kind != ScheduleKind::IntervalHours || task.schedule->interval_start_at)
      continue;
    task.schedule->interval_start_at = task.last_run_at ? *task.last_run_at : now_rfc3339_local();
    changed = true;
  }
  return changed;
}

std::string encode_config_text(const AppConfig& config) { return dump_pretty(to_json(config)); }

Status write_config(const fs::path& path, const AppConfig& config) {
  if (path.has_parent_path()) {
    // A folder that cannot be made fails the save before any bytes are written.
    if (auto st = platform::create_directories(path.parent_path()); !st) return fail(error_text(st.error()));
  }
  return worded(platform::write_file_atomic(path, encode_config_text(config)));
}

Status keep_unusable_config(const fs::path& config_path) {
  if (!platform::path_exists_no_follow(config_path)) return {};
  const auto stamp = format_local(platform::to_local(platform::now_wall()), "%Y%m%d_%H%M%S");
  fs::path aside = config_path;
  aside += ".corrupt-" + stamp;
  // Two bad files in one second must not overwrite each other either.
  for (int n = 1; platform::path_exists_no_follow(aside); ++n) {
    aside = config_path;
    aside += ".corrupt-" + stamp + "-" + std::to_string(n);
  }
  return worded(platform::rename_path(config_path, aside));
}

bool is_config_temp_name(std::string_view name) {
  constexpr std::string_view kPrefix = ".config.json.";
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kUuidLength = 36;
  // The prefix is 13 characters, so only names of exactly 13 + 36 + 4 = 53 characters pass.
  if (name.size() != kPrefix.size() + kUuidLength + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const std::string_view uuid = name.substr(kPrefix.size(), kUuidLength);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    // Positions 8, 13, 18 and 23 hold the dashes of the 8-4-4-4-12 UUID form; upper-case hex
    // fails.
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (dash_place ? c != '-' : !hex) return false;
  }
  return true;
}

void remove_stale_config_temps(const fs::path& data_dir) {
  auto names = platform::list_dir_names(data_dir);
  if (!names) return;
  for (const auto& name : *names) {
    if (!is_config_temp_name(name)) continue;
    const fs::path path = data_dir / platform::path_of_text(name);
    // The lookup does not follow links, so a link with a temp-like name is kept and its target is
    // never deleted.
    const auto st = platform::stat_no_follow(platform::path_text(path));
    if (st && st->type == platform::FileType::Regular) (void)platform::remove_file(path);
  }
}

void upsert_task(std::vector<BackupTask>& tasks, BackupTask task) {
  for (auto& existing : tasks) {
    // Only the first match is replaced, so any later task with the same id stays as it was.
    if (existing.id == task.id) {
      existing = std::move(task);
      return;
    }
  }
  tasks.push_back(std::move(task));
}

}  // namespace vellum
