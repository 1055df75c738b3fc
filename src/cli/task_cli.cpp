/*
 * Runs the "task" subcommands (add, edit, remove, show, enable, disable) and the top-level
 * "settings" command, and holds the parsers for times, weekdays, command lines and setting values.
 * add_to registers the options into one TaskEdit and a shared --json flag; after parsing, run
 * dispatches to the chosen command. Each command opens a CommandClient through with_owner, reads
 * the configuration with get_config, and writes back with save_task, delete_task or save_settings.
 * Edits go through apply_task_edit, which add applies to a default BackupTask and edit applies to
 * the stored task. Refusals exit with kExitFailed and bad input with kExitUsage.
 */
#include "cli/task_cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "app/desktop/autostart.h"
#include "app/ipc/command_client.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "store/codec.h"
#include "text/text_case.h"

namespace vellum::cli {

namespace fs = std::filesystem;
namespace msg = cli_messages;

namespace {

// The index is the day number with Sunday as 0, the same numbering that parse_weekdays accepts as
// digits and that schedule_line prints.
constexpr std::array<const char*, 7> kDayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                  "thursday", "friday", "saturday"};

// Gives an empty string when the key is missing or its value is not a string.
std::string text_of(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Relative paths are resolved against cwd, e.g. "Documents" with cwd /home/u becomes
// /home/u/Documents. Empty, "~" and "~/..." paths are left as typed.
std::string absolute_text(const std::string& path, const fs::path& cwd) {
  if (path.empty() || path == "~" || path.starts_with("~/") || platform::is_absolute_path(path)) return path;
  return platform::normalize_lexical(platform::path_text(cwd / platform::path_of_text(path)));
}

// Counts the schedule options given: more than one fails, none keeps the old schedule, and
// --no-schedule stores null. For example, --daily 9:05 gives a Daily schedule at "09:05".
Result<Json> schedule_of(const Json& old, const TaskEdit& edit) {
  const int given =
      (edit.daily ? 1 : 0) + (edit.weekly.empty() ? 0 : 1) + (edit.every ? 1 : 0) + (edit.no_schedule ? 1 : 0);
  if (given > 1) return fail(msg::kOneSchedule);
  if (given == 0) return old;
  if (edit.no_schedule) return Json(nullptr);
  Schedule s;
  if (edit.daily) {
    auto time = parse_time_of_day(*edit.daily);
    if (!time) return fail(time.error());
    s.kind = ScheduleKind::Daily;
    s.time = *time;
  } else if (!edit.weekly.empty()) {
    // The parser already takes --weekly as two values; this check still holds when a TaskEdit is
    // filled in some other way.
    if (edit.weekly.size() != 2) return fail(msg::kWeeklyNeedsDayAndTime);
    auto days = parse_weekdays(edit.weekly[0]);
    if (!days) return fail(days.error());
    auto time = parse_time_of_day(edit.weekly[1]);
    if (!time) return fail(time.error());
    s.kind = ScheduleKind::Weekly;
    s.weekdays = *days;
    s.time = *time;
  } else {
    s.kind = ScheduleKind::IntervalHours;
    s.every_hours = *edit.every;
    // The same period keeps its anchor, so an edit of something else does
    // not move the next run.
    if (old.is_object() && text_of(old, "kind") == "interval_hours" && old.value("everyHours", Json()) == *edit.every &&
        old["intervalStartAt"].is_string()) {
      s.interval_start_at = old["intervalStartAt"].get<std::string>();
    }
  }
  return to_json(s);
}

// Absent keeps the old hook. An empty string, or text that splits into no words, clears the hook
// to null. For example, "backup.sh --quiet" becomes ["backup.sh","--quiet"].
Result<Json> hook_of(const std::optional<std::string>& given, const Json& old) {
  if (!given) return old;
  if (given->empty()) return Json(nullptr);
  auto words = parse_command_line(*given);
  if (!words) return fail(words.error());
  if (words->empty()) return Json(nullptr);
  return Json(*words);
}

}  // namespace

// Accepts H:MM or HH:MM in digits only and pads the hour to two digits: "7:05" gives "07:05",
// while "07:5", "24:00" and "7:60" fail. Because of the length limits, stoi never sees more than
// two digits.
Result<std::string> parse_time_of_day(std::string_view text) {
  const auto colon = text.find(':');
  const auto digits = [](std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (colon == std::string_view::npos) return fail(msg::bad_time(text));
  const std::string_view h = text.substr(0, colon);
  const std::string_view m = text.substr(colon + 1);
  if (!digits(h) || !digits(m) || h.size() > 2 || m.size() != 2) return fail(msg::bad_time(text));
  const int hours = std::stoi(std::string(h));
  const int minutes = std::stoi(std::string(m));
  if (hours > 23 || minutes > 59) return fail(msg::bad_time(text));
  return (hours < 10 ? "0" : "") + std::to_string(hours) + ":" + std::string(m);
}

// Items are separated by commas. Each is a digit 0..6 or a case-insensitive prefix of at least
// three letters of a day name. Duplicates are dropped and the result is sorted, so "Thu,mon,1"
// gives {1, 4}. An empty item, such as after a trailing comma, fails.
Result<std::vector<std::uint8_t>> parse_weekdays(std::string_view text) {
  std::vector<std::uint8_t> days;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    // With no comma left, the npos length takes the rest of the text.
    const std::string word = to_lower_full(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    std::optional<std::uint8_t> day;
    if (word.size() == 1 && word[0] >= '0' && word[0] <= '6') day = static_cast<std::uint8_t>(word[0] - '0');
    for (std::size_t i = 0; i < kDayNames.size() && !day; ++i) {
      const std::string_view name = kDayNames[i];
      if (word.size() >= 3 && name.starts_with(word)) day = static_cast<std::uint8_t>(i);
    }
    if (!day) return fail(msg::bad_weekday(text));
    if (std::ranges::find(days, *day) == days.end()) days.push_back(*day);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::ranges::sort(days);
  return days;
}

Result<std::vector<std::string>> parse_command_line(std::string_view text) {
  if (text.starts_with('[')) {
    auto list = parse_json(text);
    if (!list) return fail(msg::bad_command_line(list.error()));
    auto words = string_list_from_json(*list);
    if (!words) return fail(msg::bad_command_line(words.error()));
    return words;
  }
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Single quotes are checked first, so a backslash inside them stays literal.
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\\' && quote != '\'') {
      if (i + 1 == text.size()) return fail(msg::bad_command_line("a backslash at the end"));
      word += text[++i];
      in_word = true;
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote != 0) return fail(msg::bad_command_line("an unclosed quote"));
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Only fields that were given are overwritten. --source with --desktop, or --no-excludes with
// --exclude, fail before anything changes. The schedule and hooks are merged with the task's old
// values.
Result<Json> apply_task_edit(Json task, const TaskEdit& edit, const fs::path& cwd) {
  if (edit.source && edit.desktop) return fail(msg::kOneSource);
  if (edit.no_excludes && !edit.excludes.empty()) return fail(msg::kExcludesOrNone);
  if (edit.name) task["name"] = *edit.name;
  if (edit.desktop) task["source"] = to_json(SourceSpec::desktop());
  if (edit.source) task["source"] = to_json(SourceSpec::from_path(absolute_text(*edit.source, cwd)));
  if (edit.target) task["targetDir"] = absolute_text(*edit.target, cwd);
  if (edit.mode) {
    if (*edit.mode != "incremental" && *edit.mode != "mirror") return fail(msg::bad_mode(*edit.mode));
    task["mode"] = *edit.mode;
  }
  // An empty excludes array means the global list, as print_task shows it.
  if (edit.no_excludes) task["excludes"] = Json::array();
  if (!edit.excludes.empty()) task["excludes"] = edit.excludes;
  auto schedule = schedule_of(task.value("schedule", Json()), edit);
  if (!schedule) return fail(schedule.error());
  task["schedule"] = *schedule;
  // Both hooks follow the same keep, clear or replace rule.
  for (const auto& [key, given] : {std::pair{"beforeRun", &edit.before_run}, std::pair{"afterRun", &edit.after_run}}) {
    auto hook = hook_of(*given, task.value(key, Json()));
    if (!hook) return fail(hook.error());
    task[key] = *hook;
  }
  return task;
}

// The current value's JSON type decides how the words are read. For a list, one word starting with
// "[" is parsed as JSON, so "[]" clears it; otherwise the words become the list. A boolean takes
// true/on/yes or false/off/no. A number must parse as an unsigned JSON number, so "50" is accepted
// but "-1" and "2.5" fail. Anything else is stored as one string.
Result<Json> setting_value(const Json& current, const std::vector<std::string>& words) {
  if (current.is_array()) {
    if (words.size() == 1 && words[0].starts_with('[')) {
      auto list = parse_json(words[0]);
      if (!list) return fail(msg::bad_setting_value(words[0], list.error()));
      auto texts = string_list_from_json(*list);
      if (!texts) return fail(msg::bad_setting_value(words[0], texts.error()));
      return Json(*texts);
    }
    return Json(words);
  }
  if (words.size() != 1) return fail(msg::kOneSettingValue);
  const std::string& word = words[0];
  if (current.is_boolean()) {
    if (word == "true" || word == "on" || word == "yes") return Json(true);
    if (word == "false" || word == "off" || word == "no") return Json(false);
    return fail(msg::bad_setting_value(word, "expected true or false"));
  }
  if (current.is_number()) {
    auto number = parse_json(word);
    if (!number || !number->is_number_unsigned()) return fail(msg::bad_setting_value(word, "expected a whole number"));
    return *number;
  }
  return Json(word);
}

namespace {

void print_json(const Json& value) { std::printf("%s\n", dump_pretty(value).c_str()); }

// The refusal of a command, printed; the exit status for it.
int refused(const std::string& text) {
  print_command_error(text);
  return kExitFailed;
}

// Bad input from the user, as opposed to a refusal by the other side.
int usage(const std::string& text) {
  print_command_error(text);
  return kExitUsage;
}

// Opens the client for the data folder, runs body with it, and calls finish after body returns.
// body's result is the exit status; a failed open is a refusal, and body does not run.
template <class Body>
int with_owner(const fs::path& data_dir, Body body) {
  auto client = CommandClient::open(data_dir, {});
  if (!client) return refused(client.error());
  const int code = body(**client);
  (*client)->finish();
  return code;
}

// The configuration and the index of the named task in it.
struct Found {
  Json config;
  std::size_t index = 0;
  // A reference into config, valid only while this Found lives.
  [[nodiscard]] const Json& task() const { return config["tasks"][index]; }
};

// Fails with the exit status already printed.
std::optional<Found> find_task(CommandClient& client, const std::string& name, int& code) {
  auto config = client.call("get_config", Json::object());
  if (!config) {
    code = refused(config.error());
    return std::nullopt;
  }
  auto ids = resolve_tasks((*config)["tasks"], {name});
  if (!ids) {
    code = usage(ids.error());
    return std::nullopt;
  }
  const Json& tasks = (*config)["tasks"];
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (text_of(tasks[i], "id") == ids->front()) return Found{std::move(*config), i};
  }
  code = usage(msg::unknown_task(name, ""));
  return std::nullopt;
}

// For example, a weekly schedule on {1, 4} at 20:30 prints "weekly mon,thu 20:30", a daily one
// "daily 21:00", and an interval "every 6 hours from" followed by its start. Day numbers out of
// range are skipped, and a non-object prints "none".
std::string schedule_line(const Json& schedule) {
  if (!schedule.is_object()) return "none";
  const std::string kind = text_of(schedule, "kind");
  if (kind == "interval_hours") {
    return "every " + std::to_string(schedule.value("everyHours", 0U)) + " hours from " +
           text_of(schedule, "intervalStartAt");
  }
  std::string days;
  if (kind == "weekly") {
    for (const auto& d : schedule.value("weekdays", Json::array())) {
      if (d.is_number_unsigned() && d.get<unsigned>() < kDayNames.size()) {
        days += std::string(days.empty() ? " " : ",") + std::string(kDayNames[d.get<unsigned>()]).substr(0, 3);
      }
    }
  }
  return kind + days + " " + text_of(schedule, "time");
}

// Each element is dumped as one-line JSON, so strings appear quoted, e.g. ["a b","c"] prints "a b"
// "c" with the quotes. A non-array or empty list prints "none".
std::string words_line(const Json& list) {
  if (!list.is_array()) return "none";
  std::string out;
  for (const auto& w : list) out += (out.empty() ? "" : " ") + dump_line(w);
  return out.empty() ? "none" : out;
}

void print_task(const Json& task) {
  const Json& source = task["source"];
  std::printf("name: %s\nid: %s\nsource: %s\ntarget: %s\nmode: %s\nexcludes: %s\nschedule: %s\nenabled: %s\n",
              text_of(task, "name").c_str(), text_of(task, "id").c_str(),
              text_of(source, "type") == "desktop" ? "desktop" : text_of(source, "path").c_str(),
              text_of(task, "targetDir").c_str(), text_of(task, "mode").c_str(),
              task["excludes"].empty() ? "(the global list)" : words_line(task["excludes"]).c_str(),
              schedule_line(task["schedule"]).c_str(), task.value("enabled", true) ? "yes" : "no");
  // A task without enabled counts as enabled; lastResult prints as empty when missing.
  std::printf("last run: %s %s\n", task["lastRunAt"].is_string() ? text_of(task, "lastRunAt").c_str() : "never",
              text_of(task, "lastResult").c_str());
  std::printf("before run: %s\nafter run: %s\n", words_line(task.value("beforeRun", Json())).c_str(),
              words_line(task.value("afterRun", Json())).c_str());
}

// Saves the task and prints what was stored.
int save(CommandClient& client, const Json& task, bool json, const char* verb) {
  auto stored = client.call("save_task", {{"task", task}});
  if (!stored) return refused(stored.error());
  if (json) {
    print_json(*stored);
  } else {
    std::printf("%s %s (id %s)\n", verb, text_of(*stored, "name").c_str(), text_of(*stored, "id").c_str());
  }
  return kExitOk;
}

// add and edit fill the same TaskEdit. --desktop excludes --source at parse time, and
// apply_task_edit checks the same pair again.
void add_task_options(CLI::App* sub, TaskEdit& e) {
  sub->add_option("--name", e.name, "the task's name (default: the source's name)");
  auto* source = sub->add_option("--source", e.source, "the folder or file to back up");
  sub->add_flag("--desktop", e.desktop, "back up the desktop folder")->excludes(source);
  sub->add_option("--target", e.target, "the folder that receives the backup (on the second disk)");
  sub->add_option("--mode", e.mode, "incremental (never deletes) or mirror (deletions too)")
      ->check(CLI::IsMember({"incremental", "mirror"}));
  // Each --exclude takes one value, so several patterns need the option repeated.
  sub->add_option("--exclude", e.excludes, "a pattern to leave out (repeatable; replaces the list)")
      ->allow_extra_args(false);
  sub->add_flag("--no-excludes", e.no_excludes, "use the global exclude list");
  sub->add_option("--daily", e.daily, "run daily at HH:MM");
  sub->add_option("--weekly", e.weekly, "run weekly: DAY[,DAY...] HH:MM (mon..sun or 0..6, 0 = Sunday)")->expected(2);
  sub->add_option("--every", e.every, "run every N hours (1 to 168)");
  sub->add_flag("--no-schedule", e.no_schedule, "run only when started");
  sub->add_option("--before-run", e.before_run,
                  "a command run before each run, without a shell; empty: none (see docs/hooks.md)");
  sub->add_option("--after-run", e.after_run, "a command run after each run, without a shell; empty: none");
}

// Every subcommand binds the same json flag. The footer is also printed by man_commands in the
// manual.
CLI::App* add_sub(CLI::App* parent, const char* name, const char* what, const char* example, bool& json) {
  CLI::App* sub = parent->add_subcommand(name, what);
  sub->add_flag("--json", json, "print the command's records as one JSON document, for scripts");
  sub->footer(std::string("Example:\n  ") + example + "\n");
  return sub;
}

}  // namespace

void TaskCli::add_to(CLI::App& app) {
  // Exactly one of the task subcommands must be given.
  task_ = app.add_subcommand("task", "Create, change, show or remove a task (exit status: 2 refused, 3 usage error).");
  task_->require_subcommand(1);
  add_ = add_sub(task_, "add", "Create a task.",
                 "vellum-backup task add --name Docs --source ~/Documents --target /media/backup --daily 21:00", json_);
  add_task_options(add_, edit_options_);
  edit_ = add_sub(task_, "edit", "Change a task; what is not given stays as it is.",
                  "vellum-backup task edit Docs --weekly mon,thu 20:30 --exclude '*.iso'", json_);
  edit_->add_option("task", task_name_, "the task's name or id")->required();
  add_task_options(edit_, edit_options_);
  remove_ = add_sub(task_, "remove", "Remove a task (its backup stays on the disk).", "vellum-backup task remove Docs",
                    json_);
  show_ = add_sub(task_, "show", "Show a task's settings.", "vellum-backup task show Docs --json", json_);
  enable_ = add_sub(task_, "enable", "Let a task run on its schedule and with `run --all`.",
                    "vellum-backup task enable Docs", json_);
  disable_ = add_sub(task_, "disable", "Keep a task from its schedule and from `run --all`.",
                     "vellum-backup task disable Docs", json_);
  for (CLI::App* sub : {remove_, show_, enable_, disable_}) {
    sub->add_option("task", task_name_, "the task's name or id")->required();
  }
  settings_ = add_sub(
      &app, "settings", "Show the settings, one of them, or set one: settings [KEY [VALUE...]].",
      "vellum-backup settings maxWriteMBps 50\n  vellum-backup settings globalExcludes node_modules .git", json_);
  // Its words are taken as they were typed (see run()): the parser would
  // split "[a,b]" and drop "[]", which here are a list's JSON form.
  settings_->allow_extras();
}

// settings is not part of this list.
std::vector<CLI::App*> TaskCli::commands() const { return {task_, add_, edit_, remove_, show_, enable_, disable_}; }

// A CLI11 subcommand converts to true when it was used on the command line.
bool TaskCli::chosen() const { return *task_ || *settings_; }

int TaskCli::run(const fs::path& data_dir) {
  if (*add_) return add(data_dir);
  if (*edit_) return edit(data_dir);
  if (*remove_) return remove(data_dir);
  if (*show_) return show(data_dir);
  if (*enable_) return set_enabled(data_dir, true);
  if (*disable_) return set_enabled(data_dir, false);
  // When no task subcommand was chosen, run falls through to settings, so it relies on chosen()
  // having been true. Because settings allows extras, an unknown "--" word would arrive here as a
  // value, so it is rejected as an unknown option.
  setting_words_ = settings_->remaining();
  for (const auto& word : setting_words_) {
    if (word.starts_with("--")) return usage(msg::unknown_option(word));
  }
  return settings(data_dir);
}

int TaskCli::add(const fs::path& data_dir) {
  if (!edit_options_.source && !edit_options_.desktop) return usage(msg::kAddNeedsSource);
  if (!edit_options_.target) return usage(msg::kAddNeedsTarget);
  std::error_code ec;
  // If the working directory cannot be read, ec is set and cwd is empty, and relative paths are
  // joined to nothing.
  const fs::path cwd = fs::current_path(ec);
  auto task = apply_task_edit(to_json(BackupTask{}), edit_options_, cwd);
  if (!task) return usage(task.error());
  // Named here as the save would name it, so the check below sees it.
  if (!edit_options_.name) {
    (*task)["name"] = default_task_name(
        edit_options_.desktop ? SourceSpec::desktop() : SourceSpec::from_path(text_of((*task)["source"], "path")));
  }
  // The duplicate-name check and the save both go through the same client.
  return with_owner(data_dir, [&](CommandClient& client) {
    // Names find tasks here: a second task of the same name could no
    // longer be named.
    auto config = client.call("get_config", Json::object());
    if (!config) return refused(config.error());
    const std::string name = text_of(*task, "name");
    for (const auto& other : (*config)["tasks"]) {
      if (text_of(other, "name") == name) return refused(msg::name_taken(name));
    }
    return save(client, *task, json_, "added");
  });
}

// A rename is refused only when another task, not the task itself, already has the new name; an
// edit that does not give a name skips the check.
int TaskCli::edit(const fs::path& data_dir) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return with_owner(data_dir, [&](CommandClient& client) {
    int code = kExitOk;
    auto found = find_task(client, task_name_, code);
    if (!found) return code;
    auto task = apply_task_edit(found->task(), edit_options_, cwd);
    if (!task) return usage(task.error());
    if (edit_options_.name) {
      const auto& tasks = found->config["tasks"];
      for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (i != found->index && text_of(tasks[i], "name") == *edit_options_.name) {
          return refused(msg::name_taken(*edit_options_.name));
        }
      }
    }
    return save(client, *task, json_, "saved");
  });
}

// The task is printed as it was read before delete_task.
int TaskCli::remove(const fs::path& data_dir) {
  return with_owner(data_dir, [&](CommandClient& client) {
    int code = kExitOk;
    auto found = find_task(client, task_name_, code);
    if (!found) return code;
    const Json& task = found->task();
    auto done = client.call("delete_task", {{"taskId", task["id"]}});
    if (!done) return refused(done.error());
    if (json_) {
      print_json(task);
    } else {
      std::printf("removed %s (id %s)\n", text_of(task, "name").c_str(), text_of(task, "id").c_str());
    }
    return kExitOk;
  });
}

int TaskCli::show(const fs::path& data_dir) {
  return with_owner(data_dir, [&](CommandClient& client) {
    int code = kExitOk;
    auto found = find_task(client, task_name_, code);
    if (!found) return code;
    if (json_) {
      print_json(found->task());
    } else {
      print_task(found->task());
    }
    return kExitOk;
  });
}

// Works on a copy of the stored task with only enabled changed, then saves the whole task.
int TaskCli::set_enabled(const fs::path& data_dir, bool enabled) {
  return with_owner(data_dir, [&](CommandClient& client) {
    int code = kExitOk;
    auto found = find_task(client, task_name_, code);
    if (!found) return code;
    Json task = found->task();
    task["enabled"] = enabled;
    return save(client, task, json_, enabled ? "enabled" : "disabled");
  });
}

// With no words, every setting is printed. With only a key, that setting is printed. With a key
// and values, the values are parsed against the current value's type, the whole settings object is
// saved, and the stored value is printed. An unknown key fails with the list of known keys.
int TaskCli::settings(const fs::path& data_dir) {
  return with_owner(data_dir, [&](CommandClient& client) {
    auto config = client.call("get_config", Json::object());
    if (!config) return refused(config.error());
    Json settings = (*config)["settings"];
    if (setting_words_.empty()) {
      if (json_) {
        print_json(settings);
      } else {
        for (const auto& [key, value] : settings.items())
          std::printf("%s = %s\n", key.c_str(), dump_line(value).c_str());
      }
      return kExitOk;
    }
    const std::string key = setting_words_.front();
    if (!settings.contains(key)) {
      std::string keys;
      for (const auto& [k, v] : settings.items()) keys += (keys.empty() ? "" : ", ") + k;
      return usage(msg::unknown_setting(key, keys));
    }
    if (setting_words_.size() > 1) {
      const std::vector<std::string> words(setting_words_.begin() + 1, setting_words_.end());
      auto value = setting_value(settings[key], words);
      if (!value) return usage(value.error());
      // As the window does: the login entry follows the setting, before it
      // is stored, so a failure leaves both as they were.
      if (key == "startWithWindows" && *value != settings[key]) {
        // setting_value returned a boolean here because the current value is one. The login entry
        // changes only when the value really differs.
        if (auto st = value->get<bool>() ? enable_autostart() : disable_autostart(); !st) return refused(st.error());
      }
      settings[key] = *value;
      auto saved = client.call("save_settings", {{"settings", settings}});
      if (!saved) return refused(saved.error());
    }
    if (json_) {
      print_json(settings[key]);
    } else {
      std::printf("%s = %s\n", key.c_str(), dump_line(settings[key]).c_str());
    }
    return kExitOk;
  });
}

}  // namespace vellum::cli
