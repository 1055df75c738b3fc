/*
 * Tests how raw tree-watch events become backup work. A ChangeCollector gathers changed paths and
 * times each batch by a quiet period and a cap. It drops excluded paths, and it falls back to a
 * full run when events are lost or too many paths pile up. The TargetedRunTest fixture feeds event
 * lists through a collector into execute_targeted_task on a sandboxed mirror task. Afterwards a
 * fresh build_plan must find nothing left to do. Every fixture test relies on SetUp's first full
 * run having already made the backup.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/continuous/change_collector.h"
#include "backup/continuous/targeted_plan.h"
#include "backup/engine.h"
#include "backup/plan/plan.h"
#include "platform/clock.h"
#include "support/path_checks.h"
#include "support/sandbox.h"
#include "support/tasks.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using platform::TreeEvent;
using Kind = platform::TreeEvent::Kind;
using test::read_text;
using test::Sandbox;

// Both helpers build a single event with its trailing field zero; folder marks the path as a
// directory.
TreeEvent changed(std::string path, bool folder = false) { return {Kind::Changed, std::move(path), folder, 0}; }
TreeEvent removed(std::string path, bool folder = false) { return {Kind::Removed, std::move(path), folder, 0}; }

// Quiet 10 s and cap 300 s: every timing expected below is derived from these two values.
ChangeCollector collector(std::vector<std::string> excludes = {}, std::size_t max_paths = 100) {
  return ChangeCollector({.quiet_ms = 10'000, .cap_ms = 300'000, .max_paths = max_paths}, excludes);
}

TEST(ChangeCollector, ChangesFallDueAfterTheQuietTimeOrAtTheCapUnderConstantChange) {
  auto c = collector();
  EXPECT_FALSE(c.due_at());
  // The second add of the same path merges with the first, so only one path is pending.
  c.add(changed("a.txt"), 1'000);
  c.add(changed("a.txt"), 5'000);
  // The due time follows the last change, not the first: 5000 + 10000 quiet = 15000, not 11000.
  EXPECT_EQ(c.due_at(), 15'000);
  EXPECT_FALSE(c.due(14'999));
  EXPECT_TRUE(c.due(15'000));
  EXPECT_EQ(c.pending(), 1U);

  // A change every 5 s never leaves 10 s of quiet: the cap decides.
  auto busy = collector();
  // Changes come every 5000 ms, less than the quiet time, so only the cap counted from the first
  // change at 0 can make the batch due, at 300000.
  for (std::int64_t t = 0; t <= 400'000; t += 5'000) {
    if (busy.due(t)) {
      EXPECT_EQ(t, 300'000);
      break;
    }
    busy.add(changed("log.txt"), t);
  }
  EXPECT_TRUE(busy.due(300'000));
  // Taking the batch empties the collector, so it has no due time afterwards.
  const auto batch = busy.take();
  EXPECT_FALSE(batch.full);
  EXPECT_EQ(batch.paths, std::vector<std::string>{"log.txt"});
  EXPECT_FALSE(busy.due_at());
}

TEST(ChangeCollector, LostEventsAndAFullListAskForAFullRun) {
  // An overflow and a failed watch are treated alike: paths gathered before and after the loss are
  // dropped, and only a full run is asked for.
  for (const TreeEvent& lost :
       {TreeEvent{Kind::Overflow, {}, false, 0}, TreeEvent{Kind::WatchFailed, "deep", true, 8192}}) {
    auto c = collector();
    c.add(changed("a"), 0);
    c.add(lost, 0);
    c.add(changed("b"), 1);
    EXPECT_TRUE(c.full_pending());
    const auto batch = c.take();
    EXPECT_TRUE(batch.full);
    EXPECT_TRUE(batch.paths.empty());
    EXPECT_FALSE(c.full_pending());
  }
  // A disk away for long: what it collects is bounded, the next run walks.
  auto away = collector({}, 3);
  for (const char* p : {"a", "b", "c"}) away.add(changed(p), 0);
  EXPECT_FALSE(away.full_pending());
  away.add(changed("d"), 0);
  EXPECT_TRUE(away.full_pending());
  EXPECT_EQ(away.pending(), 0U);
}

TEST(ChangeCollector, ExcludedPathsAndWhatLiesInsideThemAreNotCollected) {
  // One exclude is a bare name that matches at any depth and everything below it; the other is a
  // pattern. None of the first three changes is collected, so there is still no due time.
  auto c = collector({"node_modules", "*.tmp"});
  c.add(changed("node_modules"), 0);
  c.add(changed("app/node_modules/x/index.js"), 0);
  c.add(changed("draft.tmp"), 0);
  EXPECT_FALSE(c.due_at());
  c.add(changed("app/main.js"), 0);
  EXPECT_EQ(c.take().paths, std::vector<std::string>{"app/main.js"});
}

// The watcher's events fed through a collector into targeted runs, each
// checked against what a full plan finds afterwards: nothing left to do.
class TargetedRunTest : public ::testing::Test {
 protected:
  // Three files at three depths, a mirror task that excludes *.cache, and a first full run that
  // every test compares against.
  void SetUp() override {
    sb.write("src/Docs/a.txt", "alpha");
    sb.write("src/Docs/sub/b.txt", "bravo");
    sb.write("src/Docs/sub/deep/c.txt", "charlie");
    sb.mkdir("dst");
    task = test::sandbox_task(sb, "t1", "Docs", "src/Docs");
    task.mode = BackupMode::Mirror;
    task.excludes = {"*.cache"};
    ASSERT_TRUE(full().success);
  }

  TaskSummary full() {
    NullRunObserver none;
    return execute_task(task, {}, nullptr, none, settings);
  }

  TaskSummary targeted(const std::vector<TreeEvent>& events) {
    // The collector takes default timing but the task's excludes. All events are stamped 0 and
    // taken at once, without waiting until they are due. Such small lists with no lost events must
    // never turn into a full run.
    auto c = ChangeCollector({}, task.excludes);
    for (const auto& e : events) c.add(e, 0);
    const auto batch = c.take();
    EXPECT_FALSE(batch.full);
    NullRunObserver none;
    return execute_targeted_task(task, {}, batch.paths, nullptr, none, settings);
  }

  // Counts the items a fresh full plan still finds, and reports each one as a failure. When the
  // plan cannot be built, it returns 1 so the test fails.
  std::size_t left_for_a_full_run() {
    auto plan = build_plan(task, {});
    EXPECT_TRUE(plan) << plan.error();
    if (!plan) return 1;
    for (const auto& item : plan->items)
      ADD_FAILURE() << "left over: " << to_text(item.action) << " " << item.relative_path;
    return plan->items.size();
  }

  Sandbox sb;
  BackupTask task;
  // keep_versions makes replaced and removed backup files move into the versions folder, which the
  // first targeted test counts.
  RunSettings settings{.keep_versions = true, .scrub_percent = 0};
};

TEST_F(TargetedRunTest, SavesRenamesAndDeletionsReachTheBackupAsAFullRunWouldHaveThem) {
  sb.write("src/Docs/a.txt", "alpha, longer now");
  // Saved the way editors save: a temporary file renamed over the old one.
  sb.write("src/Docs/sub/.b.txt.swp", "bravo, edited");
  fs::rename(sb.path("src/Docs/sub/.b.txt.swp"), sb.path("src/Docs/sub/b.txt"));
  // A folder renamed within the source, one made with files inside, one removed.
  fs::rename(sb.path("src/Docs/sub/deep"), sb.path("src/Docs/sub/moved"));
  sb.write("src/Docs/new/inner/n.txt", "new");
  sb.write("src/Docs/new/skip.cache", "excluded");
  // The swap file both appears and vanishes, so it must leave no trace in the backup. The moved
  // folder arrives as a removal plus a change.
  const auto summary =
      targeted({changed("a.txt"), changed("sub/.b.txt.swp"), removed("sub/.b.txt.swp"), changed("sub/b.txt"),
                removed("sub/deep", true), changed("sub/moved", true), changed("new", true)});
  EXPECT_TRUE(summary.success) << (summary.errors.empty() ? "" : summary.errors.front());
  // Two updates, a.txt and sub/b.txt; everything else is a creation or a deletion.
  EXPECT_EQ(summary.updated, 2U);
  EXPECT_EQ(read_text(sb.path("dst/Docs/a.txt")), "alpha, longer now");
  EXPECT_EQ(read_text(sb.path("dst/Docs/sub/b.txt")), "bravo, edited");
  EXPECT_EQ(read_text(sb.path("dst/Docs/sub/moved/c.txt")), "charlie");
  EXPECT_EQ(read_text(sb.path("dst/Docs/new/inner/n.txt")), "new");
  EXPECT_FALSE(fs::exists(sb.path("dst/Docs/sub/deep")));
  EXPECT_FALSE(fs::exists(sb.path("dst/Docs/new/skip.cache")));
  EXPECT_FALSE(fs::exists(sb.path("dst/Docs/sub/.b.txt.swp")));
  // The replaced and removed files were kept as versions.
  std::size_t kept = 0;
  // Three versions: the old a.txt, the old b.txt, and c.txt, which left the backup together with
  // sub/deep.
  for (const auto& e : fs::recursive_directory_iterator(sb.path("dst/.vellum-versions"))) kept += e.is_regular_file();
  EXPECT_EQ(kept, 3U);
  EXPECT_EQ(left_for_a_full_run(), 0U);
}

TEST_F(TargetedRunTest, AnIncrementalTaskKeepsWhatTheSourceLost) {
  // In incremental mode, files removed from the source are never deleted from the backup.
  task.mode = BackupMode::Incremental;
  fs::remove(sb.path("src/Docs/a.txt"));
  fs::remove_all(sb.path("src/Docs/sub"));
  const auto summary = targeted({removed("a.txt"), removed("sub", true)});
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(summary.deleted, 0U);
  EXPECT_EQ(read_text(sb.path("dst/Docs/sub/deep/c.txt")), "charlie");
}

TEST_F(TargetedRunTest, TheDeletionGuardWeighsTheWholeBackup) {
  for (int i = 0; i < 30; ++i) sb.write("src/Docs/many/f" + std::to_string(i), "x");
  ASSERT_TRUE(full().success);
  // 31 of 36 entries: past the guard's half, as a full plan would judge it.
  fs::remove_all(sb.path("src/Docs/many"));
  // The deletion guard must see the whole backup, not just the one removed folder. That is why the
  // held guard equals a full plan's guard at 50 percent, and nothing is deleted.
  const auto summary = targeted({removed("many", true)});
  ASSERT_TRUE(summary.deletion_guard);
  EXPECT_EQ(summary.deletion_guard, build_plan(task, {}, {.guard_percent = 50})->deletion_guard);
  EXPECT_EQ(summary.deleted, 0U);
  EXPECT_TRUE(fs::exists(sb.path("dst/Docs/many/f0")));
}

TEST_F(TargetedRunTest, AFolderSwappedForALinkIsNotFollowed) {
  sb.write("elsewhere/secret.txt", "not part of the source");
  fs::remove_all(sb.path("src/Docs/sub"));
  // Systems that cannot make folder links skip the test.
  if (!test::make_folder_link(sb.path("elsewhere"), sb.path("src/Docs/sub"))) GTEST_SKIP() << test::kNoLinksHere;
  const auto summary = targeted({changed("sub/secret.txt")});
  // The run fails rather than copying from the link's target.
  EXPECT_FALSE(summary.success);
  EXPECT_FALSE(fs::exists(sb.path("dst/Docs/sub/secret.txt")));
}

TEST_F(TargetedRunTest, WithoutABackupYetOrForAFileSourceOnlyAFullPlanCanTell) {
  fs::remove_all(sb.path("dst/Docs"));
  // With no backup folder, the targeted plan builds but comes back empty. The run then falls back
  // to a full one, restoring sub/deep/c.txt even though it was never named.
  auto none = build_targeted_plan(task, {}, {"a.txt"});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // And the run then is a full one.
  NullRunObserver observer;
  EXPECT_TRUE(execute_targeted_task(task, {}, {"a.txt"}, nullptr, observer, settings).success);
  EXPECT_EQ(read_text(sb.path("dst/Docs/sub/deep/c.txt")), "charlie");
}

}  // namespace
}  // namespace vellum
