// The command table, the scheduler's pass and the configuration writer
// share one AppState across threads. Under ThreadSanitizer this is where an
// unguarded member or a lock taken in the wrong place shows up; in every
// build it checks that concurrent callers leave a consistent configuration.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/command_table.h"
#include "app/scheduler.h"
#include "store/codec.h"
#include "store/time_text.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

constexpr int kRounds = 30;
constexpr std::int64_t kDay = 86400;

Json settings_args(bool preview) {
  AppSettings settings = default_settings();
  settings.preview_before_backup = preview;
  // save_settings replaces every flag; keep the one the other thread sets.
  settings.mirror_warning_accepted = true;
  Json args = Json::object();
  args["settings"] = to_json(settings);
  return args;
}

TEST(SharedState, CommandsAndSchedulerPassesOnManyThreadsLeaveOneConsistentConfig) {
  test::Sandbox sandbox;
  auto state = AppState::open_in(sandbox.path("data"));
  const platform::WallTime start{1'765'000'000, 0};
  {
    auto cfg = state->config.lock();
    ASSERT_TRUE(cfg);
    BackupTask task;
    task.id = "daily";
    task.name = "Daily";
    task.source = SourceSpec::from_path("/src");
    task.target_dir = "/dst";
    Schedule daily;
    daily.kind = ScheduleKind::Daily;
    daily.time = format_local(platform::to_local(start), "%H:%M");
    task.schedule = daily;
    (*cfg)->tasks.push_back(task);
  }
  const CommandContext ctx{state, std::make_shared<NullEventSink>()};

  std::vector<std::string> failures;
  std::mutex failures_mutex;
  auto record = [&](const auto& result) {
    if (result) return;
    std::lock_guard<std::mutex> guard(failures_mutex);
    failures.push_back(result.error());
  };
  int due_reports = 0;

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) record(dispatch_command(ctx, "save_settings", settings_args(i % 2 == 0)));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      record(dispatch_command(ctx, "accept_mirror_warning", Json::object()));
      record(dispatch_command(ctx, "delete_task", Json{{"taskId", "no such task"}}));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto config = dispatch_command(ctx, "get_config", Json::object());
      record(config);
      if (config) record(app_config_from_json(*config));
    }
  });
  threads.emplace_back([&] {
    // One pass a day at the task's minute: each is a new occurrence.
    for (int i = 0; i < kRounds; ++i) {
      due_reports += static_cast<int>(collect_due_tasks(*state, {start.seconds + i * kDay, 0}).size());
    }
  });
  for (auto& t : threads) t.join();

  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(due_reports, kRounds);
  auto in_memory = dispatch_command(ctx, "get_config", Json::object());
  ASSERT_TRUE(in_memory);
  EXPECT_EQ((*in_memory)["settings"]["previewBeforeBackup"], Json((kRounds - 1) % 2 == 0));
  EXPECT_EQ((*in_memory)["settings"]["mirrorWarningAccepted"], Json(true));
  // The last save wrote what memory holds now.
  auto on_disk = parse_json(test::read_text(state->config_path));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, *in_memory);
}

}  // namespace
}  // namespace vellum
