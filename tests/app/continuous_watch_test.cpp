#include "app/continuous_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/run_commands.h"
#include "backup/plan/plan.h"
#include "platform/file_copy.h"
#include "store/run_log.h"
#include "support/sandbox.h"
#include "support/tasks.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::Sandbox;

class Summaries final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event == "backup-summary") summaries_.push_back(payload);
  }
  std::vector<Json> taken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return summaries_;
  }

 private:
  std::mutex mutex_;
  std::vector<Json> summaries_;
};

// The real watcher over a real tree, with the watcher's clock in the test's
// hands: the quiet time passes when the test says so, and every wait for
// the kernel's events is bounded.
class ContinuousWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.write("src/Docs/a.txt", "alpha");
    sb.write("src/Docs/sub/b.txt", "bravo");
    sb.mkdir("dst");
    task = test::sandbox_task(sb, "t1", "Docs", "src/Docs");
    task.mode = BackupMode::Mirror;
    task.continuous = true;
    auto cfg = ctx.state->config.lock();
    ASSERT_TRUE(cfg);
    (*cfg)->settings.continuous_delay_seconds = 2;
    (*cfg)->tasks.push_back(task);
  }

  const WatchedTaskStatus& only_status() {
    statuses = watch.status();
    EXPECT_EQ(statuses.size(), 1U);
    if (statuses.empty()) statuses.emplace_back();
    return statuses.front();
  }

  // Steps (clock standing) until `done` holds, for at most 10 s.
  bool step_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      watch.step(50);
    }
    return true;
  }

  Sandbox sb;
  BackupTask task;
  std::shared_ptr<Summaries> events = std::make_shared<Summaries>();
  CommandContext ctx{AppState::open_in(sb.path("data")), events};
  std::int64_t now = 1'000'000;
  ContinuousWatch watch{ctx, [this] { return now; }};
  std::vector<WatchedTaskStatus> statuses;
};

TEST_F(ContinuousWatchTest, SavesRenamesAndDeletionsFollowOnceTheDelayHasPassed) {
  // Watching starts with a full run.
  ASSERT_TRUE(step_until([&] { return events->taken().size() == 1; }));
  EXPECT_TRUE(only_status().watching);
  EXPECT_EQ(read_text(sb.path("dst/Docs/sub/b.txt")), "bravo");

  sb.write("src/Docs/a.txt", "alpha, saved again");
  fs::rename(sb.path("src/Docs/sub/b.txt"), sb.path("src/Docs/sub/renamed.txt"));
  sb.write("src/Docs/gone.txt", "briefly");
  fs::remove(sb.path("src/Docs/gone.txt"));
  ASSERT_TRUE(step_until([&] { return only_status().pending >= 3; }));
  // Not before the delay.
  now += 1'999;
  watch.step(0);
  EXPECT_EQ(events->taken().size(), 1U);
  EXPECT_GT(only_status().pending, 0U);
  now += 1;
  watch.step(0);
  const auto summaries = events->taken();
  ASSERT_EQ(summaries.size(), 2U);
  EXPECT_EQ(summaries[1]["continuous"], true);
  EXPECT_EQ(summaries[1]["success"], true);
  EXPECT_EQ(only_status().pending, 0U);
  EXPECT_TRUE(only_status().last_backup_at);
  EXPECT_EQ(read_text(sb.path("dst/Docs/a.txt")), "alpha, saved again");
  EXPECT_EQ(read_text(sb.path("dst/Docs/sub/renamed.txt")), "bravo");
  EXPECT_FALSE(fs::exists(sb.path("dst/Docs/sub/b.txt")));
  // A full run afterwards finds nothing to do.
  auto plan = build_plan(task, {});
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->items.empty());
  // The runs of one hour share a log.
  if (summaries[0]["logPath"] == summaries[1]["logPath"]) {
    const auto log = read_log(ctx.state->logs_dir, summaries[1]["logPath"].get<std::string>());
    ASSERT_TRUE(log);
    std::size_t runs = 0;
    for (auto at = log->find("\"taskId\""); at != std::string::npos; at = log->find("\"taskId\"", at + 1)) ++runs;
    EXPECT_EQ(runs, 2U);
    EXPECT_EQ(list_logs(ctx.state->logs_dir)->size(), 1U);
  }
}

TEST_F(ContinuousWatchTest, ChangesWaitForAJobInProgressAndForTheDisk) {
  ASSERT_TRUE(step_until([&] { return events->taken().size() == 1; }));
  {
    auto slot = RunSlot::claim(*ctx.state, RunKind::Verify);
    ASSERT_TRUE(slot);
    sb.write("src/Docs/a.txt", "while verifying");
    ASSERT_TRUE(step_until([&] { return only_status().pending == 1; }));
    now += 5'000;
    watch.step(0);
    EXPECT_EQ(events->taken().size(), 1U);
    EXPECT_EQ(only_status().pending, 1U);
  }
  now += 5'000;
  watch.step(0);
  ASSERT_EQ(events->taken().size(), 2U);
  EXPECT_EQ(read_text(sb.path("dst/Docs/a.txt")), "while verifying");

  // The disk goes away: changes are collected, nothing runs; when it is
  // back a full run catches up.
  fs::rename(sb.path("dst"), sb.path("dst-away"));
  now += 3'000;  // the next look at the disk
  sb.write("src/Docs/new.txt", "written while away");
  ASSERT_TRUE(step_until([&] { return only_status().pending == 1; }));
  now += 5'000;
  watch.step(0);
  EXPECT_EQ(events->taken().size(), 2U);
  fs::rename(sb.path("dst-away"), sb.path("dst"));
  now += 3'000;
  watch.step(0);
  ASSERT_EQ(events->taken().size(), 3U);
  EXPECT_EQ(read_text(sb.path("dst/Docs/new.txt")), "written while away");
}

TEST_F(ContinuousWatchTest, ASourceNotThereYetIsWatchedOnceItAppears) {
  fs::rename(sb.path("src/Docs"), sb.path("src/later"));
  watch.step(0);
  EXPECT_FALSE(only_status().watching);
  ASSERT_TRUE(only_status().error);
  EXPECT_TRUE(only_status().error->starts_with("实时备份不可用："));
  fs::rename(sb.path("src/later"), sb.path("src/Docs"));
  now += 2'000;
  watch.step(0);
  EXPECT_TRUE(only_status().watching);
  EXPECT_FALSE(only_status().error);
  EXPECT_EQ(read_text(sb.path("dst/Docs/sub/b.txt")), "bravo");
}

// Holds the first copy until released, so that a run is certainly going on.
struct HeldCopy {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool entered = false;
  static inline bool open = false;
  static int hook(platform::FaultPoint point, const fs::path& /*path*/) {
    if (point != platform::FaultPoint::Write) return 0;
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(20), [] { return open; });
    return 0;
  }
};

TEST_F(ContinuousWatchTest, ARunTheUserStartsGoesFirstAndTheChangesWait) {
  ASSERT_TRUE(step_until([&] { return events->taken().size() == 1; }));
  sb.write("src/Docs/a.txt", "saved while the user starts a run");
  ASSERT_TRUE(step_until([&] { return only_status().pending == 1; }));
  now += 2'000;
  HeldCopy::entered = false;
  HeldCopy::open = false;
  platform::set_fault_hook(HeldCopy::hook);
  std::thread watcher([&] { watch.step(0); });
  {
    std::unique_lock<std::mutex> lock(HeldCopy::mutex);
    ASSERT_TRUE(HeldCopy::changed.wait_for(lock, std::chrono::seconds(20), [] { return HeldCopy::entered; }));
  }
  std::optional<Result<Json>> answer;
  std::thread user([&] { answer = dispatch_command(ctx, "run_tasks", Json{{"taskIds", {"t1"}}}); });
  // The user's run asks the watched one to stop; then the copy may go on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto flag = ctx.state->cancel_flag.lock();
    if (flag && **flag && (***flag)->load()) break;
    std::this_thread::yield();
  }
  {
    std::lock_guard<std::mutex> lock(HeldCopy::mutex);
    HeldCopy::open = true;
    HeldCopy::changed.notify_all();
  }
  watcher.join();
  user.join();
  platform::set_fault_hook(nullptr);
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no answer");
  EXPECT_EQ((**answer)[0]["success"], true);
  EXPECT_EQ(read_text(sb.path("dst/Docs/a.txt")), "saved while the user starts a run");
  // The watched run either finished the file it was copying (and was
  // recorded) or gave way before its end: then it recorded nothing and
  // kept its change for its next run.
  const auto summaries = events->taken();
  ASSERT_GE(summaries.size(), 2U);
  if (summaries.size() == 2) {
    EXPECT_FALSE(summaries[1].contains("continuous"));
    EXPECT_EQ(only_status().pending, 1U);
  } else {
    ASSERT_EQ(summaries.size(), 3U);
    EXPECT_EQ(summaries[1]["continuous"], true);
    EXPECT_FALSE(summaries[2].contains("continuous"));
  }
}

}  // namespace
}  // namespace vellum
