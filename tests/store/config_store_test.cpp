/*
 * Tests the config file store and the app state that owns it, against real files in a sandbox
 * folder. write_config must produce exact indented bytes through a temporary file that is renamed
 * into place. load_config falls back to defaults and flags an unusable file without touching it.
 * AppState::open_in removes leftover temporary files and anchors interval schedules, and its first
 * save moves an unusable file aside. record_task_result and upsert_task are checked for what they
 * stamp and where a task ends up.
 */
#include "store/config_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_state.h"
#include "store/time_text.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::Sandbox;

BackupTask sample_task(std::string id, std::string name) {
  BackupTask t;
  t.id = std::move(id);
  t.name = std::move(name);
  // The non-ASCII source path checks that such text is written raw and read back equal.
  t.source = SourceSpec::from_path("/src/文档");
  t.target_dir = "/mnt/backup";
  t.mode = BackupMode::Mirror;
  return t;
}

TEST(ConfigFile, ExactBytesAfterASave) {
  Sandbox box;
  AppConfig cfg{default_settings(), {}};
  cfg.settings.global_excludes = {"a\"b\\c", "\x01"};
  auto task = sample_task("t1", "工作 \"文档\"");
  // The fields are given in the same order the encoder writes them: kind, time, weekdays,
  // everyHours, intervalStartAt.
  task.schedule = Schedule{ScheduleKind::Weekly, "08:30", std::vector<std::uint8_t>{1, 6}, std::nullopt, std::nullopt};
  cfg.tasks.push_back(task);
  // The nested folders do not exist yet, so write_config must create the parent folders itself.
  const auto path = box.path("nested/dir/config.json");
  ASSERT_TRUE(write_config(path, cfg));
  const std::string expected =
      "{\n"
      "  \"settings\": {\n"
      "    \"globalExcludes\": [\n"
      "      \"a\\\"b\\\\c\",\n"
      "      \"\\u0001\"\n"
      "    ],\n"
      "    \"previewBeforeBackup\": false,\n"
      "    \"startWithWindows\": false,\n"
      "    \"mirrorWarningAccepted\": false,\n"
      "    \"onboardingDone\": false,\n"
      "    \"keepVersions\": true,\n"
      "    \"versionDays\": 30,\n"
      "    \"deleteGuardPercent\": 50,\n"
      "    \"verifyAfterCopy\": false,\n"
      "    \"scrubPercent\": 10,\n"
      "    \"keepAllDays\": 1,\n"
      "    \"keepDailyDays\": 30,\n"
      "    \"continuousDelaySeconds\": 10,\n"
      "    \"maxWriteMBps\": 0,\n"
      "    \"pauseOnBattery\": true,\n"
      "    \"hookTimeoutSeconds\": 600\n"
      "  },\n"
      "  \"tasks\": [\n"
      "    {\n"
      "      \"id\": \"t1\",\n"
      "      \"name\": \"工作 \\\"文档\\\"\",\n"
      "      \"source\": {\n"
      "        \"type\": \"path\",\n"
      "        \"path\": \"/src/文档\"\n"
      "      },\n"
      "      \"targetDir\": \"/mnt/backup\",\n"
      "      \"mode\": \"mirror\",\n"
      "      \"excludes\": [],\n"
      "      \"schedule\": {\n"
      "        \"kind\": \"weekly\",\n"
      "        \"time\": \"08:30\",\n"
      "        \"weekdays\": [\n"
      "          1,\n"
      "          6\n"
      "        ],\n"
      "        \"everyHours\": null,\n"
      "        \"intervalStartAt\": null\n"
      "      },\n"
      "      \"enabled\": true,\n"
      "      \"lastRunAt\": null,\n"
      "      \"lastResult\": null,\n"
      "      \"savedAt\": null,\n"
      "      \"lastSuccessAt\": null,\n"
      "      \"targetId\": null,\n"
      "      \"runWhenConnected\": false,\n"
      "      \"lastVerifiedAt\": null,\n"
      "      \"lastRunCancelled\": false,\n"
      "      \"continuous\": false,\n"
      "      \"beforeRun\": null,\n"
      "      \"afterRun\": null\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(read_text(path), expected);
  // Nothing but config.json is left in the folder: the temporary file was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  auto loaded = load_config(path);
  EXPECT_FALSE(loaded.unusable_file_present);
  EXPECT_EQ(loaded.config, cfg);
}

// Files written before the versions and guard settings existed read with
// their defaults; given ones are read as they are.
TEST(ConfigLoad, SettingsAddedLaterAreOptional) {
  Sandbox box;
  // A file holding only the five original settings gets the later settings filled with their
  // defaults.
  box.write("config.json", R"({"settings":{"globalExcludes":[],"previewBeforeBackup":true,"startWithWindows":false,)"
                           R"("mirrorWarningAccepted":false,"onboardingDone":true},"tasks":[]})");
  auto loaded = load_config(box.path("config.json"));
  ASSERT_FALSE(loaded.unusable_file_present);
  EXPECT_TRUE(loaded.config.settings.keep_versions);
  EXPECT_EQ(loaded.config.settings.version_days, 30U);
  EXPECT_EQ(loaded.config.settings.delete_guard_percent, 50U);
  EXPECT_EQ(loaded.config.settings.keep_all_days, 1U);
  EXPECT_EQ(loaded.config.settings.keep_daily_days, 30U);
  EXPECT_TRUE(loaded.config.settings.preview_before_backup);

  // Zeros given explicitly are kept rather than replaced by defaults, so zero is never taken as
  // absent.
  box.write("config.json", R"({"settings":{"globalExcludes":[],"previewBeforeBackup":true,"startWithWindows":false,)"
                           R"("mirrorWarningAccepted":false,"onboardingDone":true,"keepVersions":false,)"
                           R"("versionDays":7,"deleteGuardPercent":0,"keepAllDays":0,"keepDailyDays":14},"tasks":[]})");
  loaded = load_config(box.path("config.json"));
  EXPECT_FALSE(loaded.config.settings.keep_versions);
  EXPECT_EQ(loaded.config.settings.version_days, 7U);
  EXPECT_EQ(loaded.config.settings.delete_guard_percent, 0U);
  EXPECT_EQ(loaded.config.settings.keep_all_days, 0U);
  EXPECT_EQ(loaded.config.settings.keep_daily_days, 14U);
}

TEST(ConfigFile, EmptyTaskListIsWrittenAsEmptyArray) {
  Sandbox box;
  ASSERT_TRUE(write_config(box.path("config.json"), AppConfig{default_settings(), {}}));
  const auto text = read_text(box.path("config.json"));
  EXPECT_TRUE(text.starts_with("{\n  \"settings\": {\n"));
  EXPECT_TRUE(text.ends_with("\n  \"tasks\": []\n}"));
}

struct Fallback {
  const char* what;
  // A missing file and an empty file are different cases: only the missing one is not flagged
  // unusable.
  std::optional<std::string> content;  // nullopt: no file
  bool unusable;
};

// Every case yields the default config, and any file that exists is left byte for byte as it was.
TEST(ConfigLoad, FallsBackToDefaultsSilently) {
  const Fallback cases[] = {
      {"missing file", std::nullopt, false},
      {"empty file", std::string(""), true},
      {"not JSON", std::string("{settings"), true},
      {"not UTF-8", std::string("{\"settings\": \"\xff\"}"), true},
      {"settings without onboardingDone",
       std::string(R"({"settings":{"globalExcludes":[],"previewBeforeBackup":true,"startWithWindows":false,)"
                   R"("mirrorWarningAccepted":false},"tasks":[]})"),
       true},
      {"trailing text",
       std::string(R"({"settings":{"globalExcludes":[],"previewBeforeBackup":true,"startWithWindows":false,)"
                   R"("mirrorWarningAccepted":false,"onboardingDone":true},"tasks":[]} x)"),
       true},
  };
  for (const auto& c : cases) {
    Sandbox box;
    if (c.content) box.write("config.json", *c.content);
    auto loaded = load_config(box.path("config.json"));
    EXPECT_EQ(loaded.config, (AppConfig{default_settings(), {}})) << c.what;
    EXPECT_EQ(loaded.unusable_file_present, c.unusable) << c.what;
    if (c.content) {
      EXPECT_EQ(read_text(box.path("config.json")), *c.content) << c.what << ": the file is left alone at start";
    }
  }
}

TEST(ConfigLoad, AnUnusableFileIsKeptAsideBeforeTheFirstSave) {
  Sandbox box;
  const std::string broken = R"({"settings": {"globalExcludes": []}, "tasks": [{"id": "precious"}]})";
  box.write("config.json", broken);
  auto state = AppState::open_in(box.root());
  // Opening alone leaves the broken file untouched; it is set aside only when a save is about to
  // replace it.
  EXPECT_EQ(read_text(box.path("config.json")), broken);
  ASSERT_TRUE(state->save_config());
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(box.root())) {
    if (e.path().filename().string().starts_with("config.json.corrupt-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), broken);
  // Name carries the local time as %Y%m%d_%H%M%S.
  EXPECT_EQ(aside[0].filename().string().size(), std::string("config.json.corrupt-20261213_231500").size());
  EXPECT_TRUE(load_config(box.path("config.json")).config == (AppConfig{default_settings(), {}}));
  // Later saves just replace the now valid file.
  ASSERT_TRUE(state->save_config());
  int corrupt_files = 0;
  for (const auto& e : fs::directory_iterator(box.root())) {
    corrupt_files += e.path().filename().string().starts_with("config.json.corrupt-") ? 1 : 0;
  }
  // The second save finds a valid file, so it makes no second aside copy.
  EXPECT_EQ(corrupt_files, 1);
}

TEST(ConfigLoad, NoFileIsCreatedUntilTheFirstSave) {
  Sandbox box;
  auto state = AppState::open_in(box.root());
  EXPECT_FALSE(fs::exists(box.path("config.json")));
  ASSERT_TRUE(state->save_config());
  EXPECT_TRUE(fs::exists(box.path("config.json")));
}

// Only a regular file named exactly like a save's temporary file is removed. Names with an extra
// suffix or prefix, another base name, or a malformed or shortened id are kept, and so is a folder
// of the right shape.
TEST(ConfigLoad, TemporaryFilesOfKilledSavesAreRemovedAtOpen) {
  Sandbox box;
  const std::string uuid = "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
  const std::string left_over = ".config.json." + uuid + ".tmp";
  box.write(left_over, "{\"settings\":");
  box.write("config.json", "{}");
  // Names that only resemble a leftover, and one that is a folder.
  const std::string kept[] = {
      ".config.json." + uuid + ".tmp.bak",
      "x.config.json." + uuid + ".tmp",
#ifndef _WIN32
      // Windows names files without case: there this is the leftover itself.
      ".config.json.0F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B.tmp",
#endif
      ".config.json.not-a-uuid.tmp",
      ".settings.json." + uuid + ".tmp",
      ".config.json." + uuid.substr(1) + ".tmp",
  };
  for (const auto& name : kept) box.write(name, "keep");
  const std::string folder = ".config.json.1f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b.tmp";
  box.mkdir(folder);

  (void)AppState::open_in(box.root());
  EXPECT_FALSE(fs::exists(box.path(left_over)));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(box.path(name))) << name;
  EXPECT_TRUE(fs::is_directory(box.path(folder)));
  // Opening does not rewrite config.json itself, even though it lacks the settings.
  EXPECT_EQ(read_text(box.path("config.json")), "{}");
}

// A task with a last run is anchored there, and one without is anchored to a parseable current
// time, even with everyHours 0. A daily task is not anchored at all. Opening saves the result, and
// the in-memory copy matches the disk.
TEST(ConfigLoad, IntervalTasksWithoutAnchorAreAnchoredAndSaved) {
  Sandbox box;
  AppConfig cfg{default_settings(), {}};
  auto from_run = sample_task("a", "A");
  from_run.schedule = Schedule{ScheduleKind::IntervalHours, std::nullopt, std::nullopt, 6u, std::nullopt};
  from_run.last_run_at = "2026-12-01T10:00:00+08:00";
  auto fresh = sample_task("b", "B");
  fresh.target_dir = "/mnt/other";
  fresh.schedule = Schedule{ScheduleKind::IntervalHours, std::nullopt, std::nullopt, 0u, std::nullopt};
  auto daily = sample_task("c", "C");
  daily.target_dir = "/mnt/third";
  daily.schedule = Schedule{ScheduleKind::Daily, "21:00", std::nullopt, std::nullopt, std::nullopt};
  cfg.tasks = {from_run, fresh, daily};
  ASSERT_TRUE(write_config(box.path("config.json"), cfg));

  auto state = AppState::open_in(box.root());
  auto on_disk = load_config(box.path("config.json")).config;
  EXPECT_EQ(on_disk.tasks[0].schedule->interval_start_at, "2026-12-01T10:00:00+08:00");
  ASSERT_TRUE(on_disk.tasks[1].schedule->interval_start_at);
  EXPECT_TRUE(parse_rfc3339_seconds(*on_disk.tasks[1].schedule->interval_start_at));
  EXPECT_FALSE(on_disk.tasks[2].schedule->interval_start_at);
  // The lock result is falsy when the config cannot be had, so it is asserted before use.
  auto cfg_now = state->config.lock();
  ASSERT_TRUE(cfg_now);
  EXPECT_EQ((*cfg_now)->tasks, on_disk.tasks);
}

TEST(ConfigStore, UpsertReplacesFirstMatchInPlaceOrAppends) {
  // The duplicate id "a" shows that only the first match is replaced, and in place; an unknown id
  // is appended at the end.
  std::vector<BackupTask> tasks = {sample_task("a", "1"), sample_task("b", "2"), sample_task("a", "3")};
  upsert_task(tasks, sample_task("a", "new"));
  EXPECT_EQ(tasks[0].name, "new");
  EXPECT_EQ(tasks[2].name, "3");
  upsert_task(tasks, sample_task("c", "4"));
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[3].id, "c");
}

TEST(ConfigStore, RecordTaskResultStampsTheTaskAndAlwaysRewrites) {
  Sandbox box;
  auto state = AppState::open_in(box.root());
  {
    auto cfg = state->config.lock();
    ASSERT_TRUE(cfg);
    auto t = sample_task("a", "A");
    t.schedule = Schedule{ScheduleKind::IntervalHours, std::nullopt, std::nullopt, 6u, "2026-01-01T00:00:00+08:00"};
    (*cfg)->tasks.push_back(t);
  }
  // Recording a result writes the file even though nothing was saved before.
  state->record_task_result("a", LastResult::Partial);
  auto on_disk = load_config(box.path("config.json")).config;
  ASSERT_EQ(on_disk.tasks.size(), 1u);
  EXPECT_EQ(on_disk.tasks[0].last_result, LastResult::Partial);
  ASSERT_TRUE(on_disk.tasks[0].last_run_at);
  EXPECT_TRUE(on_disk.tasks[0].last_run_at->ends_with("+08:00"));
  // A run leaves the interval anchor where it was.
  EXPECT_EQ(on_disk.tasks[0].schedule->interval_start_at, "2026-01-01T00:00:00+08:00");
  // Only a success moves the time the stale mark counts from.
  EXPECT_FALSE(on_disk.tasks[0].last_success_at);
  state->record_task_result("a", LastResult::Success);
  const auto succeeded = load_config(box.path("config.json")).config.tasks[0];
  // A success sets lastSuccessAt equal to lastRunAt, and a later failure leaves it unchanged.
  EXPECT_EQ(succeeded.last_success_at, succeeded.last_run_at);
  state->record_task_result("a", LastResult::Failed);
  on_disk = load_config(box.path("config.json")).config;
  EXPECT_EQ(on_disk.tasks[0].last_success_at, succeeded.last_success_at);

  // With the file deleted, a result for an unknown id still rewrites the file from memory, so it
  // comes back with the tasks unchanged.
  fs::remove(box.path("config.json"));
  state->record_task_result("gone", LastResult::Failed);
  EXPECT_EQ(load_config(box.path("config.json")).config.tasks, on_disk.tasks);
}

TEST(ConfigStore, SaveRecreatesADeletedDataFolder) {
  Sandbox box;
  auto state = AppState::open_in(box.path("data"));
  // The data folder is removed after opening, so the save must recreate it.
  fs::remove_all(box.path("data"));
  ASSERT_TRUE(state->save_config());
  EXPECT_TRUE(fs::exists(box.path("data/config.json")));
}

TEST(ConfigStore, WriteFailureReturnsTheSystemText) {
  Sandbox box;
  box.write("file", "x");
  // The parent "file" is a regular file, so creating the folder fails. The error keeps the
  // system's text with its "(os error " marker.
  auto st = write_config(box.path("file/config.json"), AppConfig{default_settings(), {}});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("(os error "), std::string::npos) << st.error();
}

}  // namespace
}  // namespace vellum
