// The commands a task runs before and after its backup, through run_tasks.
#include "app/commands/run_hooks.h"

#include <gtest/gtest.h>

#include "app/commands/background_scrub.h"
#include "app/commands/command_table.h"
#include "store/codec.h"
#include "store/config_store.h"
#include "store/run_log.h"
#include "support/sandbox.h"

#ifdef _WIN32
#include <windows.h>

#include "support/env_override.h"
#endif

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::Sandbox;

// An event sink that discards every event, so that run_tasks can be dispatched without anything
// listening to its progress.
class NoEvents final : public EventSink {
 public:
  void emit(std::string_view /*event*/, const Json& /*payload*/) override {}
};

class RunHooksTest : public ::testing::Test {
 protected:
  // The one source file gives each run something to copy. The one-second command time limit lets
  // the time-out case end quickly instead of waiting for its thirty-second sleep.
  void SetUp() override {
    sb.write("src/Docs/a.txt", "alpha");
    auto cfg = ctx.state->config.lock();
    ASSERT_TRUE(cfg);
    (*cfg)->settings.hook_timeout_seconds = 1;
  }

  // Runs the task with these commands; its summary and its run log.
  std::pair<Json, std::string> run_with(std::optional<std::vector<std::string>> before,
                                        std::optional<std::vector<std::string>> after) {
    // The whole task list is replaced on every call, so each run sees only t1 with the commands of
    // the current case.
    BackupTask t;
    t.id = "t1";
    t.name = "Docs";
    t.source = SourceSpec::from_path(sb.path("src/Docs").string());
    t.target_dir = sb.path("dst").string();
    t.before_run = std::move(before);
    t.after_run = std::move(after);
    {
      auto cfg = ctx.state->config.lock();
      (*cfg)->tasks = {t};
    }
    // run_tasks is expected to answer with an array holding one summary for the one task id.
    auto answer = dispatch_command(ctx, "run_tasks", Json{{"taskIds", {"t1"}}});
    // The read-back after the run writes to the backup's index: the next case clears it after that.
    ctx.state->scrub->wait_idle();
    // On a dispatch error or an unexpected count, the summary comes back as null Json and the
    // second element holds the reason, so the callers' is_object assertion prints it.
    if (!answer || answer->size() != 1) return {Json(), answer ? "no summary" : answer.error()};
    const Json summary = (*answer)[0];
    // The log is found through the summary's logPath under logs_dir; if it cannot be read, its
    // error text is returned in its place.
    auto log = read_log(ctx.state->logs_dir, summary["logPath"].get<std::string>());
    return {summary, log ? *log : log.error()};
  }

  // Commands are argument lists, not shell strings, so scripts go through /bin/sh -c as one
  // argument.
  std::vector<std::string> sh(const std::string& script) const { return {"/bin/sh", "-c", script}; }

  Sandbox sb;
  // Members are initialised in declaration order, so the sandbox exists before AppState opens its
  // data directory inside it.
  CommandContext ctx{AppState::open_in(sb.path("data")), std::make_shared<NoEvents>()};
};

#ifndef _WIN32
TEST_F(RunHooksTest, HowEachCommandEndsDecidesTheRunAndIsLogged) {
  struct Case {
    const char* what;
    std::vector<std::string> before;
    bool copied;
    // Each entry is searched for from the end of the previous match, so the lines must appear in
    // this order.
    std::vector<std::string> in_log;  // in this order
    std::string error;                // the summary's, "" for none
    std::string after_saw;            // VELLUM_RESULT
  };
  // For time-out, exec makes the sleep replace the shell, which outlives the one-second limit. For
  // the non-UTF-8 output, the invalid byte is expected to show as a replacement character between
  // a and b, not to be dropped.
  const std::vector<Case> cases = {
      {"success",
       sh("echo dumped; echo to-stderr >&2"),
       true,
       {"运行前命令: [\"/bin/sh\",\"-c\"", "运行前命令输出: dumped", "运行前命令输出: to-stderr",
        "运行前命令结束: 退出码 0", "运行后命令输出: after success", "运行后命令结束: 退出码 0"},
       "",
       "success"},
      {"failure",
       sh("echo no room; exit 4"),
       false,
       {"运行前命令输出: no room", "运行前命令结束: 退出码 4", "运行后命令输出: after failed"},
       "运行前命令失败: 退出码 4",
       "failed"},
      {"time-out",
       sh("echo started; exec sleep 30"),
       false,
       {"运行前命令输出: started", "运行前命令结束: 超时（1 秒）", "运行后命令输出: after failed"},
       "运行前命令失败: 超时（1 秒）",
       "failed"},
      {"bytes that are no UTF-8",
       sh("printf 'a\\377b\\n'"),
       true,
       {"运行前命令输出: a\xEF\xBF\xBD"
        "b"},
       "",
       "success"},
      {"a missing program",
       {"/nonexistent/dump-db"},
       false,
       {"运行前命令结束: 无法启动: No such file or directory (os error 2)"},
       "运行前命令失败: 无法启动: No such file or directory (os error 2)",
       "failed"},
      {"killed by a signal",
       sh("kill -9 $$"),
       false,
       {"运行前命令结束: 被信号 9 终止"},
       "运行前命令失败: 被信号 9 终止",
       "failed"},
  };
  // Clearing the destination first makes the copied check reflect only this case's run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(sb.path("dst"));
    auto [summary, log] = run_with(c.before, sh("echo after $VELLUM_RESULT"));
    ASSERT_TRUE(summary.is_object()) << log;
    EXPECT_EQ(fs::exists(sb.path("dst/Docs/a.txt")), c.copied);
    std::size_t at = 0;
    for (const auto& line : c.in_log) {
      const auto found = log.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << log;
      at = found + line.size();
    }
    // The summary must hold errors exactly when the case expects one, and only the first error is
    // compared.
    EXPECT_EQ(summary["errors"].empty(), c.error.empty()) << summary.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(summary["errors"][0], c.error);
    }
    EXPECT_NE(log.find("运行后命令输出: after " + c.after_saw), std::string::npos) << log;
    // The result is read back from the config file on disk, so it must have been saved, not just
    // held in memory.
    const auto stored = load_config(ctx.state->config_path).config.tasks.at(0);
    EXPECT_EQ(stored.last_result, c.copied ? LastResult::Success : LastResult::Failed);
  }
}

// Both commands append their sorted VELLUM_ variables to one file. Only the after command also
// sees VELLUM_RESULT, which sorts between BACKUP and SOURCE. The backup path is the target
// directory joined with the task name.
TEST_F(RunHooksTest, CommandsSeeTheTaskInTheirEnvironment) {
  const std::string env_file = sb.path("env.txt").string();
  const std::string print = "env | grep ^VELLUM_ | sort >> '" + env_file + "'";
  auto [summary, log] = run_with(sh(print), sh(print));
  ASSERT_TRUE(summary.is_object()) << log;
  const std::string source = sb.path("src/Docs").string();
  const std::string backup = sb.path("dst/Docs").string();
  const std::string seen =
      "VELLUM_BACKUP=" + backup + "\nVELLUM_SOURCE=" + source + "\nVELLUM_TASK_ID=t1\n" + "VELLUM_TASK_NAME=Docs\n";
  EXPECT_EQ(read_text(env_file), seen + "VELLUM_BACKUP=" + backup + "\nVELLUM_RESULT=success\nVELLUM_SOURCE=" + source +
                                     "\nVELLUM_TASK_ID=t1\nVELLUM_TASK_NAME=Docs\n");
}

// A command that fails after the run leaves the run's result as it was and
// says so in the summary; a task without commands logs none.
TEST_F(RunHooksTest, AFailingAfterCommandIsReportedWithoutChangingTheResult) {
  // With no before command, only the after command's exit code 2 shows up, as an error in the
  // summary.
  auto [summary, log] = run_with(std::nullopt, sh("exit 2"));
  ASSERT_TRUE(summary.is_object()) << log;
  EXPECT_EQ(summary["errors"], Json::array({"运行后命令失败: 退出码 2"}));
  EXPECT_EQ(load_config(ctx.state->config_path).config.tasks.at(0).last_result, LastResult::Success);
  EXPECT_EQ(log.find("运行前命令"), std::string::npos);

  // With neither command, the log must contain no command lines at all.
  auto [plain, plain_log] = run_with(std::nullopt, std::nullopt);
  EXPECT_TRUE(plain["errors"].empty());
  EXPECT_EQ(plain_log.find("命令"), std::string::npos) << plain_log;
}
#else
// Windows has no shell to script the commands with: the test binary stands
// in for them (support/test_main.cpp), writing its arguments to standard
// output and the VELLUM_ variables to standard error, then exiting with 7.
TEST_F(RunHooksTest, CommandsGetTheirArgumentsAndTheTaskAndTheirEndDecidesTheRun) {
  // n is the length of the path written, so the wstring takes only that many characters.
  wchar_t exe[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const std::string self = fs::path(std::wstring(exe, n)).string();
  // The override holds for this scope, so the commands the run starts inherit the variable that
  // makes the test binary echo.
  test::EnvOverride child("VELLUM_TEST_CHILD", "echo");
  // The space, backslash, quote and ampersand check that each argument reaches the child whole and
  // unchanged. Exit code 7 fails the before command, so nothing is copied.
  auto [summary, log] = run_with(std::vector<std::string>{self, "two words", R"(a\"b & c)"}, std::vector{self});
  ASSERT_TRUE(summary.is_object()) << log;
  EXPECT_FALSE(fs::exists(sb.path("dst/Docs/a.txt")));
  std::size_t at = 0;
  for (const std::string line :
       {"运行前命令输出: two words", R"(运行前命令输出: a\"b & c)", "运行前命令输出: VELLUM_TASK_ID=t1",
        "运行前命令结束: 退出码 7", "运行后命令输出: VELLUM_RESULT=failed", "运行后命令结束: 退出码 7"}) {
    const auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << log;
    at = found + line.size();
  }
  EXPECT_EQ(summary["errors"][0], "运行前命令失败: 退出码 7");
}
#endif

// Cancelled takes precedence even when files were copied. Failures alongside copies give partial.
TEST(HookResultText, NamesCancelledApartFromFailed) {
  TaskSummary s;
  s.copied = 3;
  s.cancelled = true;
  EXPECT_EQ(hook_result_text(s), "cancelled");
  s.cancelled = false;
  s.failed = 1;
  EXPECT_EQ(hook_result_text(s), "partial");
}

TEST(HookRecords, ComeBackFromJsonAndEmptyListsMeanNone) {
  BackupTask t;
  t.id = "x";
  // The argument with a space checks that the list survives the JSON round trip element by
  // element.
  t.before_run = std::vector<std::string>{"pg_dump", "-f", "/tmp/db dump.sql"};
  auto back = backup_task_from_json(to_json(t));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->before_run, t.before_run);
  EXPECT_FALSE(back->after_run);

  // An empty list is prepared as no command at all. An empty program name or an embedded NUL makes
  // prepare_task fail.
  t.after_run = std::vector<std::string>{};
  auto prepared = prepare_task(t);
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(prepared->after_run);
  t.after_run = std::vector<std::string>{"", "x"};
  EXPECT_EQ(prepare_task(t).error(), "运行前后命令的程序名不能为空");
  // The length-taking constructor keeps the NUL inside the string, where a plain literal would
  // stop at it.
  t.after_run = std::vector<std::string>{"sh", std::string("a\0b", 3)};
  EXPECT_EQ(prepare_task(t).error(), "命令不能包含空字符 (NUL)");

  // Records without the two keys load as having no commands. A plain string instead of an array is
  // rejected with the parser's type error.
  Json old = to_json(t);
  old.erase("beforeRun");
  old.erase("afterRun");
  auto from_old = backup_task_from_json(old);
  ASSERT_TRUE(from_old);
  EXPECT_FALSE(from_old->before_run);
  EXPECT_EQ(backup_task_from_json(Json::parse(R"({"id":"a","name":"n","source":{"type":"desktop"},"targetDir":"/t",
    "mode":"mirror","excludes":[],"enabled":true,"beforeRun":"sh -c x"})"))
                .error(),
            "invalid type: string \"sh -c x\", expected a sequence at `beforeRun`");
}

TEST(HookTimeoutSetting, DefaultsForOldFilesAndHasARange) {
  // Settings missing the key get 600 seconds. Both ends, 1 and 86400, are inclusive, and the
  // values just outside them are rejected.
  Json old = to_json(default_settings());
  old.erase("hookTimeoutSeconds");
  auto settings = app_settings_from_json(old);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->hook_timeout_seconds, 600U);
  for (const std::uint32_t bad : {0U, 86401U}) {
    settings->hook_timeout_seconds = bad;
    EXPECT_EQ(check_settings(*settings).error(), "运行前后命令的时限应为 1—86400 秒");
  }
  settings->hook_timeout_seconds = 86400;
  EXPECT_TRUE(check_settings(*settings));
}

}  // namespace
}  // namespace vellum
