// Entry point of vellum-backup: the command line (list, run, preview, logs,
// log), the headless command bridge with --stdio, else the desktop program,
// which this file replaces itself with.
//
// The two are separate executables so that neither the command line nor
// --stdio ever loads the GUI libraries: loading them costs more than a
// whole small backup, and cron has no display.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/stdio_bridge.h"
#include "cli/commands.h"
#include "cli/find_commands.h"
#include "cli/messages.h"
#include "cli/serve/serve_command.h"
#include "cli/shell_help.h"
#include "cli/task_cli.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/startup.h"
#include "store/config_store.h"

namespace {

namespace fs = std::filesystem;
using namespace vellum::cli;

// A macro the build must define; printed by --version and passed to the man page.
constexpr const char* kVersion = VELLUM_VERSION;
// The file name main looks for when no command is given, and then replaces this process with.
constexpr const char* kDesktopProgram = "vellum-backup-desktop";

// Beside this file in a build tree or an unpacked folder; in
// <prefix>/libexec/vellum-backup when installed.
std::optional<fs::path> find_desktop_program() {
  // Without this executable's own path there is nowhere to look.
  auto self = vellum::platform::executable_path();
  if (!self) return std::nullopt;
  const fs::path dir = self->parent_path();
  // The folder beside this executable is tried first; the first candidate that exists, checked
  // without following a link, is returned lexically normalized.
  for (const fs::path& candidate : {dir / kDesktopProgram, dir / VELLUM_LIBEXEC_FROM_BIN / kDesktopProgram}) {
    if (vellum::platform::path_exists_no_follow(candidate)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

// Every plain command shares the one Options record and gets its own --json flag; the footer puts
// the example under the help text.
CLI::App* add_command(CLI::App& app, const char* name, const char* what, const char* example, Options& options) {
  CLI::App* sub = app.add_subcommand(name, what);
  sub->add_flag("--json", options.json, "print the command's records as one JSON document, for scripts");
  sub->footer(std::string("Example:\n  ") + example + "\n");
  return sub;
}

// Handles kept so main can forbid extras on these commands and tell which one was chosen.
struct FindCommands {
  CLI::App* find;
  CLI::App* versions;
  CLI::App* restore;
};

// find, versions and restore: one file in any version.
FindCommands add_find_commands(CLI::App& app, FindOptions& o) {
  // The same shape as add_command, but bound to FindOptions, so these three commands fill their
  // own record.
  const auto add = [&](const char* name, const char* what, const char* example) {
    CLI::App* sub = app.add_subcommand(name, what);
    sub->add_flag("--json", o.json, "print the command's records as one JSON document, for scripts");
    sub->footer(std::string("Example:\n  ") + example + "\n");
    return sub;
  };
  CLI::App* find = add("find",
                       "Find files in every task's backup and kept versions: a glob on the file name when the\n"
                       "pattern holds *, ? or [, else a part of the path; case is ignored.",
                       "vellum-backup find '报价单*.docx' --task Docs");
  find->add_option("pattern", o.pattern, "what to look for")->required();
  find->add_option("--task", o.task, "only this task (name or id)");
  // Range rejects 0 and anything above 5000 while parsing; when the option is not given, the
  // FindOptions default of 200 stays.
  find->add_option("--limit", o.limit, "at most N files (default 200, at most 5000)")->check(CLI::Range(1, 5000));
  CLI::App* versions = add("versions", "List the copies of one file: the backup's and every kept version's.",
                           "vellum-backup versions Docs reports/报价单.docx");
  // versions and restore reuse pattern for the path and require a task, where find makes the task
  // optional.
  versions->add_option("task", o.task, "the task's name or id")->required();
  versions->add_option("path", o.pattern, "the file's path below the backup root, as find shows it")->required();
  CLI::App* restore = add("restore",
                          "Restore a file or folder from the backup or a kept version, to where it came from or\n"
                          "into a folder. Exit status: 0 restored, 1 some files conflicting (see --overwrite)\n"
                          "or not restored, 2 failure, 3 usage error.",
                          "vellum-backup restore Docs reports/报价单.docx --version 20261215_093000 --to ~/back");
  restore->add_option("task", o.task, "the task's name or id")->required();
  restore->add_option("path", o.pattern, "the path below the backup root, as find shows it")->required();
  restore->add_option("--version", o.version, "a version's stamp from `versions` (default: the backup itself)");
  restore->add_option("--to", o.to, "restore into this folder rather than to the file's own place");
  restore->add_flag("--overwrite", o.overwrite,
                    "replace what differs at the destination (what is replaced is kept as a version first)");
  return {find, versions, restore};
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before anything is printed, so every path below writes to prepared streams.
  vellum::platform::prepare_standard_streams();
  vellum::platform::raise_open_file_limit();
  // Every later use of argv sees UTF-8, whatever the system's code page.
  std::vector<std::string> arguments = vellum::platform::program_arguments(argc, argv);
  // argv is rebuilt to point into the strings of arguments, so arguments must outlive every later
  // use of argv, the hand-over to the desktop program included; the trailing null keeps argv
  // terminated as a C argument vector must be, while argc leaves it out.
  std::vector<char*> argument_pointers;
  for (auto& a : arguments) argument_pointers.push_back(a.data());
  argument_pointers.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  argv = argument_pointers.data();
  CLI::App app{
      "Vellum Backup: backs folders, files and the desktop up to a second local disk.\n"
      "Without a command it opens its window; with one it works without a display, through the\n"
      "open window when there is one."};
  bool stdio = false;
  bool minimized = false;
  app.add_flag("--stdio", stdio, "serve the command table as JSON lines on standard input and output");
  app.add_flag("--minimized", minimized, "start hidden, with only the tray icon (as the login autostart entry does)");
  app.set_version_flag("--version", kVersion);
  // For the build, which installs what they print; not shown in the help.
  std::string completion;
  bool man = false;
  // IsMember admits only bash and zsh; the empty group hides both options from the help.
  app.add_option("--completion", completion)->check(CLI::IsMember({"bash", "zsh"}))->group("");
  app.add_flag("--man", man)->group("");

  // One Options record serves every command added with add_command; only the chosen command's
  // fields get set.
  Options options;
  CLI::App* list =
      add_command(app, "list", "List the tasks: name, mode, source → backup, last run and result, schedule.",
                  "vellum-backup list --json", options);
  CLI::App* run = add_command(app, "run",
                              "Back up the named tasks (names or ids) or all enabled ones, one after another.\n"
                              "Exit status: 0 all succeeded, 1 some partial, 2 some failed, 3 usage error or\n"
                              "unknown task, 130 cancelled with Ctrl+C.",
                              "vellum-backup run Docs Photos\n  vellum-backup run --all   # e.g. from cron: "
                              "30 2 * * * vellum-backup run --all >>backup.txt 2>&1",
                              options);
  run->add_option("tasks", options.tasks, "task names or ids");
  run->add_flag("--all", options.all, "every enabled task");
  run->add_flag("--allow-deletions", options.allow_deletions, "let mirror runs delete past the deletion guard");
  CLI::App* preview = add_command(app, "preview",
                                  "Show what a run of the task would do: counts, bytes, whether the target has "
                                  "room, and the first items.",
                                  "vellum-backup preview Docs", options);
  // expected(1) takes exactly one name into the tasks vector, so preview, verify and prune share
  // the field run uses.
  preview->add_option("task", options.tasks, "the task's name or id")->required()->expected(1);
  CLI::App* watch = add_command(app, "watch",
                                "Stay in the foreground and back up what changes in the named tasks' sources (or\n"
                                "in every task with continuous backup on) a few seconds after it is saved.\n"
                                "Ends with Ctrl+C.",
                                "vellum-backup watch Docs", options);
  watch->add_option("tasks", options.tasks, "task names or ids");
  CLI::App* logs = add_command(app, "logs", "List the run logs, newest first.", "vellum-backup logs --last 5", options);
  // PositiveNumber rejects 0 and negative counts while parsing.
  logs->add_option("--last", options.last, "only the newest N")->check(CLI::PositiveNumber);
  CLI::App* log = add_command(app, "log", "Print one run log (a path or a file name from `logs`).",
                              "vellum-backup log 20261215_0930_Docs.log", options);
  log->add_option("file", options.file, "the log file")->required();
  CLI::App* verify = add_command(app, "verify",
                                 "Read the task's backup and kept versions back and compare every file with the\n"
                                 "checksum recorded when it was written. Exit status: 0 clean, 1 damage found\n"
                                 "(with --repair: not all of it repaired), 2 failure, 3 usage error.",
                                 "vellum-backup verify Docs --portion 1/7 --repair", options);
  verify->add_option("task", options.tasks, "the task's name or id")->required()->expected(1);
  verify->add_option("--portion", options.portion, "only the k-th of n shares of the files, as k/n");
  verify->add_flag("--repair", options.repair,
                   "copy damaged and missing files again where their bytes are provably kept");
  CLI::App* prune = add_command(app, "prune",
                                "Remove the task's kept versions (pinned ones stay): all of them, or only those\n"
                                "older than DAYS days. Exit status: 0 done, 2 some could not go, 3 usage error.",
                                "vellum-backup prune Docs --older-than 90 --dry-run", options);
  prune->add_option("task", options.tasks, "the task's name or id")->required()->expected(1);
  prune->add_option("--older-than", options.older_than, "only versions older than this many days");
  prune->add_flag("--dry-run", options.dry_run, "only say what would be removed");
  FindOptions found;
  const auto [find, versions, restore] = add_find_commands(app, found);
  ServeOptions serve_options;
  CLI::App* serve = add_serve_command(app, serve_options);
  TaskCli task_cli;
  task_cli.add_to(app);
  // At most one command; none means the window.
  app.require_subcommand(0, 1);
  // Options the desktop program's toolkit may read pass through to it.
  app.allow_extras();
  // Extras stay allowed only at the top level, so unknown options get through only when no command
  // was chosen; any command rejects them while parsing.
  for (CLI::App* sub : {list, run, watch, preview, logs, log, verify, prune, find, versions, restore, serve})
    sub->allow_extras(false);
  for (CLI::App* sub : task_cli.commands()) sub->allow_extras(false);

  // Also where the parser does not get as far as a command's own --json.
  const bool wants_json = std::ranges::find(argv + 1, argv + argc, std::string_view("--json")) != argv + argc;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help and version go through the parser's own exit, which prints them and gives their status.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The flag may stand after the mistake; a script that gave it reads JSON.
    if (wants_json) {
      report_errors_as_json(true);
      print_command_error(e.what());
    } else {
      (void)app.exit(e);
    }
    // Every parse error ends with the usage status, however it was reported.
    return kExitUsage;
  }
  // From here on errors come out as JSON if a command's --json, task_cli's own flag or the raw
  // scan asked for it.
  report_errors_as_json(options.json || task_cli.json() || wants_json);
  for (const auto& extra : app.remaining()) {
    // An extra without a leading dash cannot be an option for the desktop program, so a mistyped
    // command name is reported here instead of opening the window.
    if (!extra.starts_with("-")) {
      print_command_error("unknown command `" + extra + "`; see --help");
      return kExitUsage;
    }
  }

  if (!completion.empty() || man) {
    // --man wins over --completion; both print their text and exit before any command runs.
    const std::string text = man                    ? man_page(app, kVersion)
                             : completion == "bash" ? bash_completion(app)
                                                    : zsh_completion(app);
    std::fputs(text.c_str(), stdout);
    return kExitOk;
  }

  // Everything below but the window runs without a display.
  if (stdio)
    return vellum::run_stdio(vellum::choose_data_dir(), vellum::platform::standard_input(),
                             vellum::platform::standard_output());
  // Only one command can have been parsed, so at most one of these tests is true; each command
  // gets the data folder chosen at that moment.
  if (*list) return list_command(vellum::choose_data_dir(), options);
  if (*run) return run_command(vellum::choose_data_dir(), options);
  if (*watch) return watch_command(vellum::choose_data_dir(), options);
  if (*preview) return preview_command(vellum::choose_data_dir(), options);
  if (*logs) return logs_command(vellum::choose_data_dir(), options);
  if (*log) return log_command(vellum::choose_data_dir(), options);
  if (*verify) return verify_command(vellum::choose_data_dir(), options);
  if (*prune) return prune_command(vellum::choose_data_dir(), options);
  if (*find) return find_command(vellum::choose_data_dir(), found);
  if (*versions) return versions_command(vellum::choose_data_dir(), found);
  if (*restore) return restore_command(vellum::choose_data_dir(), found);
  // TaskCli answers for its own commands through chosen and runs the one that was parsed.
  if (task_cli.chosen()) return task_cli.run(vellum::choose_data_dir());
  if (*serve) return serve_command(vellum::choose_data_dir(), serve_options);

  // Reached only with no command; options starting with a dash are still in argv and are handed on
  // as given.
  const auto desktop = find_desktop_program();
  if (!desktop) {
    std::fputs(vellum::cli_messages::kNoDesktopProgram, stderr);
    // A missing desktop program exits with 2, apart from the 1 used when it is found but will not
    // start.
    return 2;
  }
  // Same process, arguments and environment: the desktop program takes over.
  const std::string error = vellum::platform::exec_program_file(*desktop, argv).text();
  std::fprintf(stderr, vellum::cli_messages::kCannotStart, vellum::platform::path_text(*desktop).c_str(),
               error.c_str());
  return 1;
}
