#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/model.h"
#include "text/result.h"

namespace vellum {

// Where the program keeps config.json and logs/: "data" beside the
// executable when it can be written to, else "Vellum Backup" in the XDG data
// home (or in the working directory when there is no home).
// An installed program (anything under /usr, or the bin/ and
// libexec/vellum-backup/ pair of an install prefix) never keeps its data
// beside itself: a build tree or an unpacked folder does.
std::filesystem::path choose_data_dir();
std::filesystem::path choose_data_dir_for(const std::filesystem::path& executable);
bool is_installed_layout(const std::filesystem::path& executable);

// What loading config.json found.
struct LoadedConfig {
  AppConfig config;
  // The file exists but could not be read or decoded; it must be kept
  // aside before anything overwrites it.
  bool unusable_file_present = false;
};

// Reads config.json, falling back silently to the defaults.
LoadedConfig load_config(const std::filesystem::path& config_path);

// Gives interval schedules without an anchor one (their last run, else now).
// Returns whether any task changed.
bool anchor_interval_schedules(AppConfig& config);

// The exact bytes of config.json for a configuration.
std::string encode_config_text(const AppConfig& config);

// Creates the parent folder and replaces the file atomically with the
// configuration's bytes.
Status write_config(const std::filesystem::path& path, const AppConfig& config);

// Moves an unusable config.json aside as config.json.corrupt-<local time>
// so that the next save does not destroy what the user had.
Status keep_unusable_config(const std::filesystem::path& config_path);

// Whether a file name is that of a temporary copy of config.json as an
// atomic save makes it: ".config.json.<uuid>.tmp", the uuid in lower-case
// hex. Pure.
bool is_config_temp_name(std::string_view name);

// Removes the temporary copies of config.json that saves cut off by a kill
// left in the data folder; other files, links and folders stay. Errors are
// ignored: the files are only clutter.
void remove_stale_config_temps(const std::filesystem::path& data_dir);

// Replaces the first task with the same id in place, or appends.
void upsert_task(std::vector<BackupTask>& tasks, BackupTask task);

}  // namespace vellum
