#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/json.h"
#include "text/result.h"

namespace CLI {
class App;
}

namespace vellum::cli {

// `task add|edit|remove|show|enable|disable` and `settings`: every change
// the window can make to the configuration, made through the same commands
// (save_task, delete_task, save_settings), so a refusal reads as it does
// there.

// What `task add` and `task edit` were given; an empty optional leaves the
// member as it is (edit) or at its default (add).
struct TaskEdit {
  std::optional<std::string> name;
  std::optional<std::string> source;  // a path
  bool desktop = false;
  std::optional<std::string> target;
  std::optional<std::string> mode;
  std::vector<std::string> excludes;
  bool no_excludes = false;
  std::optional<std::string> daily;    // HH:MM
  std::vector<std::string> weekly;     // DAY HH:MM
  std::optional<std::uint32_t> every;  // hours
  bool no_schedule = false;
  std::optional<std::string> before_run;  // a command line; "" removes it
  std::optional<std::string> after_run;
};

// Applies the options to a task record (a fresh one for add): paths made
// absolute against `cwd`, the schedule rebuilt from its option. A changed
// kind or period drops the interval anchor so the save sets a new one, as
// the editor does. Fails with a usage text.
[[nodiscard]] Result<Json> apply_task_edit(Json task, const TaskEdit& edit, const std::filesystem::path& cwd);

// "mon", "Monday", "0".."6" (Sunday is 0) or a comma list of them.
[[nodiscard]] Result<std::vector<std::uint8_t>> parse_weekdays(std::string_view text);
// "9:30" or "09:30" as "09:30"; fails for anything that is no time of day.
[[nodiscard]] Result<std::string> parse_time_of_day(std::string_view text);
// A command line split into its arguments as a shell would split words,
// with '…' and "…" quoting and backslash escapes, but nothing expanded: the
// program runs without a shell. A text starting with '[' is read as a JSON
// list of texts instead.
[[nodiscard]] Result<std::vector<std::string>> parse_command_line(std::string_view text);

// The new value of one setting from the words given after its key, typed
// like its current value: true/false, a whole number, or a list (each word
// one entry, or one JSON list).
[[nodiscard]] Result<Json> setting_value(const Json& current, const std::vector<std::string>& words);

class TaskCli {
 public:
  // Adds `task` with its subcommands and `settings` to the parser.
  void add_to(CLI::App& app);
  // The subcommands that take no extra arguments (`settings` takes its own).
  [[nodiscard]] std::vector<CLI::App*> commands() const;
  // One of these commands was chosen.
  [[nodiscard]] bool chosen() const;
  [[nodiscard]] bool json() const { return json_; }
  // Runs the chosen command; its exit status.
  int run(const std::filesystem::path& data_dir);

 private:
  int add(const std::filesystem::path& data_dir);
  int edit(const std::filesystem::path& data_dir);
  int remove(const std::filesystem::path& data_dir);
  int show(const std::filesystem::path& data_dir);
  int set_enabled(const std::filesystem::path& data_dir, bool enabled);
  int settings(const std::filesystem::path& data_dir);

  CLI::App* task_ = nullptr;
  CLI::App* add_ = nullptr;
  CLI::App* edit_ = nullptr;
  CLI::App* remove_ = nullptr;
  CLI::App* show_ = nullptr;
  CLI::App* enable_ = nullptr;
  CLI::App* disable_ = nullptr;
  CLI::App* settings_ = nullptr;
  bool json_ = false;
  std::string task_name_;  // the task edited, shown or removed
  TaskEdit edit_options_;
  std::vector<std::string> setting_words_;  // KEY [VALUE...]
};

}  // namespace vellum::cli
