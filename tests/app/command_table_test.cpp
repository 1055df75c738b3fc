/*
 * Drives dispatch_command against an AppState opened in a sandbox, checking each command's answer
 * and what is saved on disk. The fixture parses argument text into Json and calls the table
 * directly. on_disk rereads the saved file, while add_task puts tasks into memory only, under the
 * configuration lock. The cases cover flags and settings being saved, argument errors that name
 * the key and the command, range checks, an unknown name, a failing write and a poisoned lock.
 */
#include "app/commands/command_table.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "store/codec.h"
#include "store/config_store.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

using test::Sandbox;

class CommandTableTest : public ::testing::Test {
 protected:
  Sandbox box;
  CommandContext ctx{AppState::open_in(box.root()), std::make_shared<NullEventSink>()};

  Result<Json> call(std::string_view name, std::string_view args = "{}") {
    auto parsed = parse_json(args);
    // Every argument text in these tests is meant to parse, so only the commands' own checks are
    // under test.
    EXPECT_TRUE(parsed);
    return dispatch_command(ctx, name, *parsed);
  }

  AppConfig on_disk() { return load_config(ctx.state->config_path).config; }

  // The task reaches memory only; the file is written only when a command saves.
  void add_task(std::string id) {
    auto cfg = ctx.state->config.lock();
    ASSERT_TRUE(cfg);
    BackupTask t;
    t.id = std::move(id);
    t.name = "n";
    t.source = SourceSpec::desktop();
    t.target_dir = "/mnt/b";
    (*cfg)->tasks.push_back(t);
  }
};

TEST_F(CommandTableTest, GetConfigAnswersTheDefaultConfiguration) {
  auto r = call("get_config");
  ASSERT_TRUE(r) << r.error();
  // With nothing saved yet, the answer is the default settings with an empty task list.
  EXPECT_EQ(*r, to_json(AppConfig{default_settings(), {}}));
}

TEST_F(CommandTableTest, FlagsAreSetAndSavedAndSaveSettingsCanResetThem) {
  ASSERT_TRUE(call("set_onboarding_done"));
  ASSERT_TRUE(call("accept_mirror_warning"));
  EXPECT_TRUE(on_disk().settings.onboarding_done);
  EXPECT_TRUE(on_disk().settings.mirror_warning_accepted);
  // save_settings replaces the whole settings object. onboardingDone false therefore resets the
  // flag set just above, and global excludes are stored as given, with blanks and spaces kept.
  auto r = call("save_settings",
                R"({"settings":{"globalExcludes":["", " x "],"previewBeforeBackup":true,"startWithWindows":true,)"
                R"("mirrorWarningAccepted":true,"onboardingDone":false}})");
  ASSERT_TRUE(r) << r.error();
  // A successful save answers Json null.
  EXPECT_TRUE(r->is_null());
  const auto s = on_disk().settings;
  EXPECT_FALSE(s.onboarding_done);
  EXPECT_EQ(s.global_excludes, (std::vector<std::string>{"", " x "}));
  EXPECT_TRUE(s.preview_before_backup && s.start_with_windows);
}

TEST_F(CommandTableTest, DeleteTaskRemovesEveryMatchAndAlwaysRewrites) {
  add_task("a");
  add_task("b");
  add_task("a");
  // Both tasks with id "a" go, so three tasks in memory become one, "b", on disk.
  ASSERT_TRUE(call("delete_task", R"({"taskId":"a"})"));
  ASSERT_EQ(on_disk().tasks.size(), 1u);
  // With the saved file removed, even a delete that matches nothing writes the configuration back,
  // and the file reappears with the one remaining task.
  std::filesystem::remove(ctx.state->config_path);
  ASSERT_TRUE(call("delete_task", R"({"taskId":"nobody"})"));
  EXPECT_EQ(on_disk().tasks.size(), 1u);
}

TEST_F(CommandTableTest, ArgumentErrorsNameTheKeyAndTheCommandAndChangeNothing) {
  add_task("a");
  struct Case {
    const char* cmd;
    const char* args;
    const char* prefix;
  };
  // Each case breaks one argument: a missing key, a wrong type, a duplicated key, and settings
  // lacking required fields. The prefix is fixed, and the reader's own message must follow it.
  const Case cases[] = {
      {"delete_task", "{}", "invalid args `taskId` for command `delete_task`: "},
      {"delete_task", R"({"taskId":7})", "invalid args `taskId` for command `delete_task`: "},
      {"delete_task", R"({"taskId":"a","taskId":"b"})", "invalid args `taskId` for command `delete_task`: duplicate"},
      {"save_settings", R"({"settings":{"globalExcludes":[]}})",
       "invalid args `settings` for command `save_settings`: "},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.args);
    ASSERT_FALSE(r) << c.cmd;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    EXPECT_GT(r.error().size(), std::string(c.prefix).size()) << "the reader's message follows";
  }
  // No case saved anything: the file was never written, and memory still holds the one task.
  EXPECT_FALSE(std::filesystem::exists(ctx.state->config_path));
  auto cfg = ctx.state->config.lock();
  EXPECT_EQ((*cfg)->tasks.size(), 1u);
}

TEST_F(CommandTableTest, UnknownCommand) {
  auto r = call("format_disk");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown command `format_disk`");
}

TEST_F(CommandTableTest, GetDataDirAnswersTheChosenFolderEvenAfterItIsGone) {
  std::filesystem::remove_all(box.root());
  auto r = call("get_data_dir");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json(box.root().string()));
}

TEST_F(CommandTableTest, SettingsOutOfTheirRangesAreRefused) {
  const auto settings = [](const char* extra) {
    return std::string(R"({"settings":{"globalExcludes":[],"previewBeforeBackup":false,"startWithWindows":false,)") +
           R"("mirrorWarningAccepted":false,"onboardingDone":false)" + extra + "}}";
  };
  // Each value lies just outside its accepted range and must be refused with that setting's own
  // error text. The edges 3650 days and 0 percent are accepted further down.
  for (const auto& [extra, error] : std::vector<std::pair<const char*, const char*>>{
           {R"(,"versionDays":0)", kVersionDaysRangeError},
           {R"(,"versionDays":3651)", kVersionDaysRangeError},
           {R"(,"deleteGuardPercent":101)", kDeleteGuardRangeError},
           {R"(,"keepAllDays":3651)", kKeepAllDaysRangeError},
           {R"(,"keepDailyDays":3651)", kKeepDailyDaysRangeError},
           {R"(,"continuousDelaySeconds":1)", kContinuousDelayRangeError},
           {R"(,"continuousDelaySeconds":601)", kContinuousDelayRangeError},
       }) {
    auto r = call("save_settings", settings(extra).c_str());
    ASSERT_FALSE(r) << extra;
    EXPECT_EQ(r.error(), error);
  }
  ASSERT_TRUE(
      call("save_settings", settings(R"(,"keepVersions":false,"versionDays":3650,"deleteGuardPercent":0)").c_str()));
  const auto cfg = call("get_config", "{}");
  EXPECT_EQ((*cfg)["settings"]["versionDays"], 3650);
  EXPECT_EQ((*cfg)["settings"]["deleteGuardPercent"], 0);
  EXPECT_EQ((*cfg)["settings"]["keepVersions"], false);
}

TEST(CommandTableSave, AFailedSaveIsReportedAndChangesNothingInMemory) {
  Sandbox box;
  CommandContext ctx{AppState::open_in(box.path("data")), std::make_shared<NullEventSink>()};
  // A file where the data folder should be makes every write fail.
  box.write("data", "x");
  auto r = dispatch_command(ctx, "set_onboarding_done", Json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  auto cfg = dispatch_command(ctx, "get_config", Json::object());
  EXPECT_EQ((*cfg)["settings"]["onboardingDone"], false);
}

TEST_F(CommandTableTest, ABrokenConfigurationLockFailsEveryConfigCommand) {
  // Throwing while the guard is held poisons the lock, which is the condition the loop below
  // reports for every configuration command.
  try {
    auto cfg = ctx.state->config.lock();
    ASSERT_TRUE(cfg);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  for (
      const auto& [cmd, args] : std::vector<std::pair<const char*, const char*>>{
          {"get_config", "{}"},
          {"save_settings",
           R"({"settings":{"globalExcludes":[],"previewBeforeBackup":false,"startWithWindows":false,"mirrorWarningAccepted":false,"onboardingDone":false}})"},
          {"delete_task", R"({"taskId":"a"})"},
          {"set_onboarding_done", "{}"},
          {"accept_mirror_warning", "{}"}}) {
    auto r = call(cmd, args);
    ASSERT_FALSE(r) << cmd;
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside") << cmd;
  }
  // get_data_dir does not touch the configuration, so it still answers.
  EXPECT_TRUE(call("get_data_dir"));
  EXPECT_FALSE(std::filesystem::exists(ctx.state->config_path));
}

}  // namespace
}  // namespace vellum
