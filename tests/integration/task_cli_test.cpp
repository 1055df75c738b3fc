// Tasks and settings made, changed and removed from the command line, on a
// data folder of its own with no window open.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/path_text.h"
#include "store/codec.h"
#include "store/config_store.h"
#include "store/json.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::Sandbox;

// Exit status and combined output of one command-line run; code starts at -1 and is always
// replaced by the result of wait, and output holds every line read, each ended by a newline.
struct Outcome {
  int code = -1;
  std::string output;
};

// Each test gets a fresh sandbox with the executable copied into app/, beside app/data, where
// stored() reads back the config file that the command line writes.
class TaskCliTest : public ::testing::Test {
 protected:
  // Source folders src/Docs and src/Pics and the target dst exist before any test, so tasks can
  // point at real directories.
  void SetUp() override {
    fs::create_directories(sb.path("app/data"));
    fs::copy_file(VELLUM_EXE, exe());
    sb.mkdir("src/Docs");
    sb.mkdir("src/Pics");
    sb.mkdir("dst");
  }

  fs::path exe() const { return sb.path("app") / fs::path(VELLUM_EXE).filename(); }
  // Absolute path text of a sandbox-relative path, the form given to the command line and compared
  // against stored task paths.
  std::string at(std::string_view rel) const { return platform::path_text(sb.path(rel)); }

  // Stdin is closed at once so the program gets no input, and stderr is merged into stdout so
  // refusal messages land in output; lines are read until read_line yields nothing (end of output
  // or a 60 second timeout), then the exit code is awaited.
  Outcome cli(const std::vector<std::string>& args) const {
    ChildProcess child(exe(), args, {}, std::nullopt, test::ChildStderr::ToStdout);
    child.close_stdin();
    Outcome out;
    while (auto line = child.read_line(60s)) out.output += *line + "\n";
    out.code = child.wait(60s);
    return out;
  }
  // The whole output must parse as one JSON document after a zero exit; on failure an empty Json
  // is returned so the test goes on and reports through the expectations instead of crashing.
  Json json_of(const std::vector<std::string>& args) const {
    const Outcome out = cli(args);
    EXPECT_EQ(out.code, 0) << out.output;
    auto doc = parse_json(out.output);
    EXPECT_TRUE(doc) << out.output;
    return doc ? *doc : Json();
  }
  AppConfig stored() const { return load_config(sb.path("app/data/config.json")).config; }

  Sandbox sb;
};

TEST_F(TaskCliTest, CreatesEditsShowsAndRemovesATask) {
  // The time is given as 9:30 without a leading zero; it is checked below to be stored as 09:30.
  const Json added = json_of({"task", "add", "--source", at("src/Docs"), "--target", at("dst"), "--mode", "mirror",
                              "--exclude", "*.iso", "--exclude", "cache", "--daily", "9:30", "--json"});
  EXPECT_EQ(added["name"], "Docs") << "named after its source";
  // 36 characters is the length of a UUID in its hyphenated text form.
  EXPECT_EQ(added["id"].get<std::string>().size(), 36U);
  auto cfg = stored();
  ASSERT_EQ(cfg.tasks.size(), 1U);
  const BackupTask& t = cfg.tasks[0];
  EXPECT_EQ(t.source.path, at("src/Docs"));
  EXPECT_EQ(t.target_dir, at("dst"));
  EXPECT_EQ(t.mode, BackupMode::Mirror);
  // Excludes are kept in the order they were given.
  EXPECT_EQ(t.excludes, (std::vector<std::string>{"*.iso", "cache"}));
  ASSERT_TRUE(t.schedule);
  EXPECT_EQ(t.schedule->kind, ScheduleKind::Daily);
  EXPECT_EQ(t.schedule->time, "09:30");

  // What is not given stays; an interval keeps its anchor across an edit
  // of something else.
  ASSERT_EQ(cli({"task", "edit", "docs", "--name", "Papers", "--every", "6"}).code, 0);
  // The edit above names the task as lowercase docs and still finds Docs; its --every 6 gives an
  // interval schedule whose start is recorded here.
  const auto anchor = stored().tasks[0].schedule->interval_start_at;
  ASSERT_TRUE(anchor);
  // The before-run text is split shell-style, so the single quotes keep the path with a space as
  // one word; --no-excludes empties the list.
  const Outcome edit = cli({"task", "edit", "Papers", "--weekly", "mon,fri", "21:00", "--no-excludes", "--before-run",
                            "pg_dump -f '/var/backups/db dump.sql'"});
  EXPECT_EQ(edit.code, 0) << edit.output;
  // An edit without --json prints one line with the new name and the unchanged id.
  EXPECT_EQ(edit.output, "saved Papers (id " + added["id"].get<std::string>() + ")\n");
  const BackupTask e = stored().tasks[0];
  EXPECT_EQ(e.name, "Papers");
  // The mode was not given in either edit, so it stays Mirror.
  EXPECT_EQ(e.mode, BackupMode::Mirror);
  EXPECT_TRUE(e.excludes.empty());
  EXPECT_EQ(e.schedule->kind, ScheduleKind::Weekly);
  // mon and fri become 1 and 5, counting 0 as Sunday as the usage message below does.
  EXPECT_EQ(e.schedule->weekdays, (std::vector<std::uint8_t>{1, 5}));
  EXPECT_EQ(e.before_run, (std::vector<std::string>{"pg_dump", "-f", "/var/backups/db dump.sql"}));
  ASSERT_EQ(cli({"task", "edit", "Papers", "--every", "6"}).code, 0);
  ASSERT_EQ(cli({"task", "edit", "Papers", "--mode", "incremental"}).code, 0);
  // The anchor is taken after the mode edit; the target edit that follows must leave it unchanged.
  const auto re_anchored = stored().tasks[0].schedule->interval_start_at;
  ASSERT_EQ(cli({"task", "edit", "Papers", "--target", at("dst")}).code, 0);
  EXPECT_EQ(stored().tasks[0].schedule->interval_start_at, re_anchored);

  ASSERT_EQ(cli({"task", "disable", "Papers"}).code, 0);
  EXPECT_FALSE(stored().tasks[0].enabled);
  const Json shown = json_of({"task", "show", "Papers", "--json"});
  // The JSON shown is exactly the stored task in its codec form.
  EXPECT_EQ(shown, to_json(stored().tasks[0]));
  const Outcome plain = cli({"task", "show", "Papers"});
  EXPECT_NE(plain.output.find("schedule: every 6 hours from "), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("enabled: no\n"), std::string::npos);
  // Each word of the before-run command is shown quoted, so the word with a space stays visible as
  // one.
  EXPECT_NE(plain.output.find("before run: \"pg_dump\" \"-f\" \"/var/backups/db dump.sql\"\n"), std::string::npos);

  const Outcome removed = cli({"task", "remove", "Papers"});
  EXPECT_EQ(removed.code, 0) << removed.output;
  EXPECT_TRUE(stored().tasks.empty());
  // Without --name, a desktop task gets the fixed desktop name checked below rather than a folder
  // name.
  EXPECT_EQ(cli({"task", "add", "--desktop", "--target", at("dst")}).code, 0);
  EXPECT_TRUE(stored().tasks.at(0).source.is_desktop());
  EXPECT_EQ(stored().tasks.at(0).name, "桌面备份");
}

TEST_F(TaskCliTest, RefusalsSayWhatTheWindowSaysAndUsageErrorsExitThree) {
  // A task named Docs with target dst must already exist for the overlap and duplicate-name cases.
  ASSERT_EQ(cli({"task", "add", "--source", at("src/Docs"), "--target", at("dst")}).code, 0);
  // A plain file, offered below as a target that is not a directory.
  sb.write("file", "x");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output;
  };
  // Exit 2 is for well-formed requests that fail a check, exit 3 for usage errors; for
  // versionDays, 0 parses but is out of range (2) while -3 is not a whole number (3). With --json
  // the error is a pretty-printed object with only an error field and no program prefix.
  const std::vector<Case> cases = {
      {{"task", "add", "--name", "Pics", "--source", at("src/Pics"), "--target", at("dst/Docs")},
       2,
       "vellum-backup: 任务「Pics」和「Docs」的目标备份目录重叠，请分别选择不同的目标目录\n"},
      {{"task", "edit", "Docs", "--every", "200"}, 2, "vellum-backup: 定时间隔应为 1—168 小时\n"},
      {{"task", "edit", "Docs", "--target", at("file")}, 2, "vellum-backup: 目标路径不是目录\n"},
      {{"task", "add", "--source", at("src/Docs"), "--target", at("dst2")},
       2,
       "vellum-backup: a task named `Docs` exists already; choose another --name\n"},
      {{"task", "edit", "Docs", "--every", "200", "--json"}, 2, "{\n  \"error\": \"定时间隔应为 1—168 小时\"\n}\n"},
      {{"settings", "versionDays", "0"}, 2, "vellum-backup: 版本保留天数应为 1—3650 天\n"},
      {{"settings", "hookTimeoutSeconds", "0"}, 2, "vellum-backup: 运行前后命令的时限应为 1—86400 秒\n"},
      {{"task", "edit", "Nope", "--daily", "10:00"}, 3, "vellum-backup: unknown task `Nope` (tasks: Docs)\n"},
      {{"task", "show", "Nope", "--json"}, 3, "{\n  \"error\": \"unknown task `Nope` (tasks: Docs)\"\n}\n"},
      {{"task", "edit", "Docs", "--daily", "25:00"},
       3,
       "vellum-backup: `25:00` is not a time of day (HH:MM, 00:00 to 23:59)\n"},
      {{"task", "edit", "Docs", "--weekly", "funday", "10:00"},
       3,
       "vellum-backup: `funday` is not a day or list of days (mon..sun or 0..6, 0 = Sunday, joined by commas)\n"},
      {{"task", "edit", "Docs", "--daily", "10:00", "--every", "2"},
       3,
       "vellum-backup: give one of --daily, --weekly, --every and --no-schedule\n"},
      {{"task", "add", "--target", at("dst")}, 3, "vellum-backup: a new task needs --source PATH or --desktop\n"},
      {{"task", "add", "--desktop"}, 3, "vellum-backup: a new task needs --target DIR\n"},
      {{"task", "edit", "Docs", "--before-run", "sh -c 'unclosed"},
       3,
       "vellum-backup: cannot read the command: an unclosed quote\n"},
      {{"settings", "keepVersions", "maybe"}, 3, "vellum-backup: `maybe`: expected true or false\n"},
      {{"settings", "versionDays", "-3"}, 3, "vellum-backup: `-3`: expected a whole number\n"},
  };
  // Config bytes are snapshotted so that after all cases it can be shown that no refusal wrote
  // anything.
  const std::string before = test::read_text(sb.path("app/data/config.json"));
  for (const auto& c : cases) {
    const Outcome out = cli(c.args);
    // The failure message names the subcommand word and the output.
    EXPECT_EQ(out.code, c.code) << c.args[1] << ": " << out.output;
    EXPECT_EQ(out.output, c.output);
  }
  EXPECT_EQ(test::read_text(sb.path("app/data/config.json")), before) << "no refusal changed anything";
  // A missing subcommand, show without a task, an unrecognised mode and an unknown setting key are
  // usage errors too.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"task"}, {"task", "show"}, {"task", "add", "--mode", "copy"}, {"settings", "nope", "1"}}) {
    EXPECT_EQ(cli(args).code, 3) << args.back();
  }
}

TEST_F(TaskCliTest, SettingsAreShownAndChangedOneAtATime) {
  const Json all = json_of({"settings", "--json"});
  // With no config written yet, settings --json equals the default settings.
  EXPECT_EQ(all, to_json(default_settings()));
  // The plain listing is one key = value line per setting; versionDays defaults to 30.
  EXPECT_NE(cli({"settings"}).output.find("versionDays = 30\n"), std::string::npos);

  EXPECT_EQ(cli({"settings", "versionDays", "7"}).output, "versionDays = 7\n");
  EXPECT_EQ(cli({"settings", "previewBeforeBackup", "true"}).code, 0);
  // globalExcludes takes all remaining arguments as its list.
  EXPECT_EQ(cli({"settings", "globalExcludes", "node_modules", "*.tmp"}).code, 0);
  const AppSettings s = stored().settings;
  EXPECT_EQ(s.version_days, 7U);
  EXPECT_TRUE(s.preview_before_backup);
  EXPECT_EQ(s.global_excludes, (std::vector<std::string>{"node_modules", "*.tmp"}));
  // The value [] empties the list, and the --json answer is the new value alone.
  EXPECT_EQ(json_of({"settings", "globalExcludes", "[]", "--json"}), Json::array());
  EXPECT_TRUE(stored().settings.global_excludes.empty());
  // Naming a key without a value reads it; in JSON it comes back as the bare number.
  EXPECT_EQ(json_of({"settings", "versionDays", "--json"}), 7);
}

#ifndef _WIN32  // bash
TEST_F(TaskCliTest, TheCompletionLoadsInBashAndTheManualNamesEveryCommand) {
  const Outcome bash = cli({"--completion", "bash"});
  ASSERT_EQ(bash.code, 0);
  // The script is written to a file so bash can source it.
  sb.write("completion.bash", bash.output);
  struct Case {
    // offered is the replies joined by single spaces.
    std::vector<std::string> words;  // the last is being typed
    std::string offered;
  };
  const std::vector<Case> cases = {
      {{"ta"}, "task"},
      {{"task", "ed"}, "edit"},
      {{"task", "add", "--mo"}, "--mode"},
      {{"task", "add", "--mode", ""}, "incremental mirror"},
      {{"task", "edit", "Docs", "--no-s"}, "--no-schedule"},
      {{"settings", "max"}, "maxWriteMBps"},
      {{"run", "--al"}, "--all --allow-deletions"},
  };
  // Builds COMP_WORDS with the program name at index 0 and each word single-quoted so an empty
  // word survives; COMP_CWORD equals the word count, pointing at the last word. For {"ta"} this
  // gives COMP_WORDS=(vellum-backup 'ta') and COMP_CWORD=1.
  for (const auto& c : cases) {
    std::string words = "vellum-backup";
    for (const auto& w : c.words) words += " '" + w + "'";
    const std::string script = "source '" + sb.path("completion.bash").string() + "'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=" + std::to_string(c.words.size()) +
                               "; _vellum_backup; echo \"${COMPREPLY[*]}\"";
    ChildProcess shell("/bin/bash", {"-c", script}, {}, std::nullopt, test::ChildStderr::ToStdout);
    shell.close_stdin();
    const auto line = shell.read_line(20s);
    EXPECT_EQ(shell.wait(20s), 0);
    EXPECT_EQ(line.value_or("(nothing)"), c.offered) << words;
  }
  // The zsh script is checked only for its compdef header.
  EXPECT_TRUE(cli({"--completion", "zsh"}).output.starts_with("#compdef vellum-backup\n"));

  const std::string man = cli({"--man"}).output;
  // The manual is troff, where hyphens are written \- and the search texts escape them the same
  // way.
  for (const char* part : {".TH VELLUM\\-BACKUP 1", ".SS \"task add\"", ".SS \"settings\"", ".SS \"verify\"",
                           ".B \\-\\-before\\-run \\fITEXT\\fR"}) {
    EXPECT_NE(man.find(part), std::string::npos) << part;
  }
}
#endif

}  // namespace
}  // namespace vellum
