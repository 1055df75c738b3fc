/*
 * Tests that build_plan turns a sandboxed source folder Work and target T into the expected
 * create, update and delete items, counts, exclusion tallies and refusals. The Planning fixture
 * supplies a mirror task that excludes "*.tmp". reference_items recomputes a plan from whole entry
 * maps, so the planner's combined walk can be checked against it on awkward and generated trees.
 * LinkSwap and SwapWhilePlanning replace folders with links, either between planning and applying
 * or in the middle of the walk through the platform fault hook, and check that nothing outside the
 * two trees is read or written. Tests that need permission bits, case-distinct names or FIFOs are
 * POSIX-only, and tests skip where links cannot be made or privileges cannot be dropped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "backup/copy/applier.h"
#include "backup/engine.h"
#include "backup/layout/relative_path.h"
#include "platform/clock.h"
#include "platform/file_copy.h"
#include "platform/file_info.h"
#include "platform/path_text.h"
#include "store/codec.h"
#include "support/file_times.h"
#include "support/path_checks.h"
#include "support/reference_scan.h"
#include "support/sandbox.h"
#include "text/text_case.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "support/as_other_user.h"
#include "support/env_override.h"
#endif

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::Sandbox;

// Shared modification time in seconds, used by default so a source file and its backup compare
// equal unless a test shifts one of them by a few seconds.
constexpr std::int64_t kBase = 1700000000;

// The ASSERT sits in a void helper, so a failure returns from the helper only; gtest still marks
// the test failed.
void set_mtime(const fs::path& p, std::int64_t sec) { ASSERT_TRUE(test::set_mtime(p, sec)) << p; }

// A file with given length and modification time.
void put(const Sandbox& box, const std::string& rel, std::size_t size, std::int64_t mtime = kBase) {
  // Content is filler bytes; these tests vary only length and time, which is what the planner
  // compares.
  set_mtime(box.write(rel, std::string(size, 'x')), mtime);
}

using ItemView = std::tuple<std::string, std::string, std::uint64_t, std::string, std::string>;

// Flattens each item into action text, relative path, size, source path ("(null)" when absent) and
// target path, so whole item lists compare with EXPECT_EQ and print readably on failure.
std::vector<ItemView> view(const std::vector<PlanItem>& items) {
  std::vector<ItemView> out;
  for (const auto& i : items) {
    out.emplace_back(to_text(i.action), i.relative_path, i.size, i.source_path.value_or("(null)"), i.target_path);
  }
  return out;
}

// One "action path" string per item, for checks that care only about order and kind.
std::vector<std::string> actions_and_paths(const BackupPlan& plan) {
  std::vector<std::string> out;
  for (const auto& i : plan.items) out.push_back(std::string(to_text(i.action)) + " " + i.relative_path);
  return out;
}

// Declared here so the fixture can use it; it is defined after the tests that read its rules.
std::vector<PlanItem> reference_items(const BackupTask& t, const std::string& resolved);

class Planning : public ::testing::Test {
 protected:
  Sandbox box;
  // Canonical root, so expected paths built from it match the paths the planner resolves even when
  // the temporary directory sits behind a link.
  std::string root = platform::path_text(fs::canonical(box.root()));
  std::string src = join_path(root, "Work");
  std::string target = join_path(root, "T");

  // Only the target must exist beforehand; put creates Work with its first file.
  void SetUp() override { box.mkdir("T"); }

  BackupTask task(BackupMode mode = BackupMode::Mirror) const {
    BackupTask t;
    t.id = "id-1";
    t.name = "Work";
    t.source = SourceSpec::from_path(src);
    t.target_dir = target;
    t.mode = mode;
    t.excludes = {"*.tmp"};
    return t;
  }

  // In both modes; min_items guards against a fixture that plans next to nothing.
  void expect_same_as_reference(std::size_t min_items) const {
    for (const auto mode : {BackupMode::Mirror, BackupMode::Incremental}) {
      const auto t = task(mode);
      auto p = build_plan(t, {});
      ASSERT_TRUE(p) << p.error();
      EXPECT_GE(p->items.size(), min_items);
      EXPECT_EQ(view(p->items), view(reference_items(t, target)));
    }
  }

  BackupPlan plan(BackupMode mode = BackupMode::Mirror) const {
    auto p = build_plan(task(mode), {});
    EXPECT_TRUE(p) << p.error();
    // On a failed plan this returns an empty one, so the test goes on to report its other
    // expectations instead of dereferencing an error.
    return p ? *p : BackupPlan{};
  }
};

TEST_F(Planning, FirstBackupListsEverythingInOrder) {
  put(box, "Work/a.txt", 10);
  put(box, "Work/sub/b.txt", 20);
  const auto p = plan();
  // The root Work is planned with no source path, while the subfolder sub carries one.
  EXPECT_EQ(view(p.items),
            (std::vector<ItemView>{
                {"create", "Work", 0, "(null)", join_path(target, "Work")},
                {"create", "Work/a.txt", 10, join_path(src, "a.txt"), join_path(target, "Work/a.txt")},
                {"create", "Work/sub", 0, join_path(src, "sub"), join_path(target, "Work/sub")},
                {"create", "Work/sub/b.txt", 20, join_path(src, "sub/b.txt"), join_path(target, "Work/sub/b.txt")},
            }));
  // create_count counts folders too: 2 folders plus 2 files gives 4. bytes_to_copy counts only
  // file sizes: 10 + 20 = 30.
  EXPECT_EQ(std::tie(p.create_count, p.update_count, p.delete_count, p.bytes_to_copy),
            std::make_tuple(4ull, 0ull, 0ull, 30ull));
  EXPECT_EQ(p.task_id, "id-1");
  EXPECT_EQ(p.mode, BackupMode::Mirror);
  EXPECT_GT(p.target_free_bytes, 0u);
  // The plan's space flag must equal the free function applied to the same 30 bytes and free
  // space.
  EXPECT_EQ(p.space_ok, space_ok(30, p.target_free_bytes));
  EXPECT_EQ(to_json(p)["items"][0]["sourcePath"], nullptr);
}

// The backup already has both files with equal size and kBase times, and its folders exist, so no
// folder create is planned either.
TEST_F(Planning, UnchangedTreePlansNothingAndSpaceIsFine) {
  put(box, "Work/a.txt", 10);
  put(box, "Work/sub/b.txt", 20);
  put(box, "T/Work/a.txt", 10);
  put(box, "T/Work/sub/b.txt", 20);
  const auto p = plan();
  EXPECT_TRUE(p.items.empty());
  EXPECT_EQ(p.bytes_to_copy, 0u);
  EXPECT_TRUE(p.space_ok);
}

// The source is 5 bytes at kBase. A backup 2 seconds either way still matches, because the
// tolerance includes 2. At 3 seconds, at a different length, or a day newer, the file is updated.
// The direction of the time gap never matters.
TEST_F(Planning, SizeAndTwoSecondToleranceInBothDirections) {
  struct Case {
    std::string name;
    std::size_t backup_size;
    std::int64_t backup_time;
    bool update;
  };
  const std::vector<Case> cases = {
      {"plus2", 5, kBase + 2, false}, {"minus2", 5, kBase - 2, false}, {"plus3", 5, kBase + 3, true},
      {"minus3", 5, kBase - 3, true}, {"longer", 6, kBase, true},      {"restored_older", 5, kBase + 86400, true},
  };
  for (const auto& c : cases) {
    put(box, "Work/" + c.name, 5);
    put(box, "T/Work/" + c.name, c.backup_size, c.backup_time);
  }
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    if (c.update) expected.push_back("update Work/" + c.name);
  }
  // Non-deleting items come in ascending path order, so the expected list is sorted: longer,
  // minus3, plus3, restored_older.
  std::sort(expected.begin(), expected.end());
  const auto p = plan();
  EXPECT_EQ(actions_and_paths(p), expected);
  EXPECT_EQ(p.update_count, expected.size());
  // Each update copies the 5-byte source, so 4 updates plan 20 bytes.
  EXPECT_EQ(p.bytes_to_copy, 5 * expected.size());
}

// Deletions come in descending path order, which puts everything inside a folder before the folder
// itself. x.tmp matches the task's exclude and is never listed, and T/Other lies outside the
// backup root Work.
TEST_F(Planning, MirrorDeletesDeepestFirstIncrementalNever) {
  put(box, "Work/keep.txt", 1);
  put(box, "T/Work/keep.txt", 1);
  put(box, "T/Work/sub/b.txt", 2);
  put(box, "T/Work/sub/deeper/c.txt", 3);
  put(box, "T/Work/gone.txt", 4);
  put(box, "T/Work/x.tmp", 5);  // excluded: invisible in the backup too
  put(box, "T/Other/untouched.txt", 1);
  const auto p = plan(BackupMode::Mirror);
  EXPECT_EQ(actions_and_paths(p),
            (std::vector<std::string>{"delete Work/sub/deeper/c.txt", "delete Work/sub/deeper", "delete Work/sub/b.txt",
                                      "delete Work/sub", "delete Work/gone.txt"}));
  EXPECT_EQ(p.items[0].target_path, join_path(target, "Work/sub/deeper/c.txt"));
  // A deletion's size is the backup file's size (3), and it has no source path.
  EXPECT_EQ(p.items[0].size, 3u);
  EXPECT_FALSE(p.items[0].source_path.has_value());
  EXPECT_EQ(p.delete_count, 5u);
  EXPECT_EQ(p.bytes_to_copy, 0u);
  // The same trees in incremental mode plan nothing, because that mode never deletes.
  EXPECT_TRUE(plan(BackupMode::Incremental).items.empty());
}

// report.DOCX matches Report.docx regardless of case, and its 1-second gap is within tolerance, so
// no update. changed.TXT differs in length (4 against 3), so it is updated.
TEST_F(Planning, LetterCaseOfBackupNamesDoesNotMatter) {
  put(box, "Work/Report.docx", 7);
  put(box, "Work/Sub/Inner.txt", 3);
  put(box, "Work/Changed.txt", 3);
  put(box, "T/Work/report.DOCX", 7, kBase + 1);
  put(box, "T/Work/sub/INNER.txt", 3);
  put(box, "T/Work/changed.TXT", 4);
  const auto p = plan(BackupMode::Mirror);
#ifdef _WIN32
  // The file system finds sub by the name Sub: there is no folder to create.
  const std::vector<std::string> expected = {"update Work/Changed.txt"};
#else
  // The folder Sub has no exact-case twin, so it is created; nothing in sub is deleted.
  const std::vector<std::string> expected = {"update Work/Changed.txt", "create Work/Sub"};
#endif
  EXPECT_EQ(actions_and_paths(p), expected);
  // The update's target path takes the source's letter case, not the backup's.
  EXPECT_EQ(p.items[0].target_path, join_path(target, "Work/Changed.txt"));
}

#ifndef _WIN32  // two names differing only in case: Windows file systems hold one of them
// A.txt and a.txt are two source entries, so each gets its own create rather than being merged.
TEST_F(Planning, NamesDifferingOnlyInCaseAreBothPlanned) {
  put(box, "Work/A.txt", 1);
  put(box, "Work/a.txt", 2);
  const auto p = plan();
  EXPECT_EQ(actions_and_paths(p), (std::vector<std::string>{"create Work", "create Work/A.txt", "create Work/a.txt"}));
}
#endif

// An excluded folder counts once and is not walked; the program's own
// folder name is no rule of the user's and is not reported.
TEST_F(Planning, ExcludedEntriesAreCountedByRuleMostFirst) {
  // Five exclusions: the target folder counts once and its two files are never walked; three files
  // match "*.part", including y.PART in another case; one file matches "~$*". The program's own
  // .vellum-versions folder is dropped without a count.
  put(box, "Work/keep.txt", 1);
  put(box, "Work/video/target/a.bin", 1);
  put(box, "Work/video/target/deep/b.bin", 1);
  put(box, "Work/下载中.part", 1);
  put(box, "Work/sub/x.part", 1);
  put(box, "Work/sub/y.PART", 1);
  put(box, "Work/~$报价单.docx", 1);
  put(box, "Work/.vellum-versions/old.txt", 1);
  auto t = task();
  t.excludes = {};
  // Task excludes are cleared, so every rule reported here comes from the default global list.
  auto p = build_plan(t, default_settings().global_excludes);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->excluded_count, 5U);
  // Largest count first. The two rules tied at 1 appear in byte order of the rule text.
  EXPECT_EQ(p->excluded_by_rule, (std::vector<ExcludedRule>{{"*.part", 3}, {"target", 1}, {"~$*", 1}}));
  // Listed by path in byte order. UTF-8 bytes sort above ASCII, so the non-ASCII name comes last.
  EXPECT_EQ(p->excluded_paths, (std::vector<ExcludedPath>{{"Work/sub/x.part", "*.part"},
                                                          {"Work/sub/y.PART", "*.part"},
                                                          {"Work/video/target", "target"},
                                                          {"Work/~$报价单.docx", "~$*"},
                                                          {"Work/下载中.part", "*.part"}}));
  const Json j = to_json(*p);
  EXPECT_EQ(j["excludedCount"], 5);
  EXPECT_EQ(j["excludedByRule"][0].dump(), R"({"rule":"*.part","count":3})");
  // Appended after the members that were there before.
  EXPECT_EQ(std::prev(j.end()).key(), "excludedByRule");
}

// Many excluded entries, met by several threads: the log gets the first by path.
TEST_F(Planning, ExcludedPathsListedAreTheFirstByPath) {
  // 6 folders of 80 files gives 480 excluded "*.tmp" files. Names f100 to f179 all have three
  // digits, so string order equals numeric order.
  for (int d = 0; d < 6; ++d) {
    for (int f = 0; f < 80; ++f) put(box, "Work/d" + std::to_string(d) + "/f" + std::to_string(100 + f) + ".tmp", 1);
  }
  const auto p = plan();
  EXPECT_EQ(p.excluded_count, 480U);
  ASSERT_EQ(p.excluded_paths.size(), kExcludedPathsListed);
  EXPECT_EQ(p.excluded_paths.front().path, "Work/d0/f100.tmp");
  // The list runs from d0/f100 to d2/f139: 80 + 80 + 40 = 200 paths, the first by path however the
  // threads met them.
  EXPECT_EQ(p.excluded_paths.back().path, "Work/d2/f139.tmp");
}

// With "*" every entry inside a folder source is excluded, yet the source root folder itself is
// still created.
TEST_F(Planning, SingleFileSourceAndAnExcludeEverythingList) {
  put(box, "Work/a.txt", 1);
  put(box, "Work/d/b.txt", 1);
  auto t = task();
  t.excludes = {"*"};
  auto folder = build_plan(t, {});
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(actions_and_paths(*folder), std::vector<std::string>{"create Work"});
  // A single-file source plans just that file under its own name, with no folder above it, and the
  // "*" exclude does not remove it.
  t.source = SourceSpec::from_path(join_path(src, "a.txt"));
  auto file = build_plan(t, {});
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(view(file->items),
            (std::vector<ItemView>{{"create", "a.txt", 1, join_path(src, "a.txt"), join_path(target, "a.txt")}}));
}

// Each case breaks exactly one thing. The order checked is: a relative target, then a missing
// source, then a target inside the source, then a backup root that is a link.
TEST_F(Planning, RefusalsComeInPlanningOrder) {
  put(box, "Work/a.txt", 1);
  auto t = task();
  t.target_dir = "T";
  EXPECT_EQ(build_plan(t, {}).error(), "目标目录必须填写绝对路径");
  t = task();
  t.source = SourceSpec::from_path(join_path(root, "Nope"));
  EXPECT_EQ(build_plan(t, {}).error(), "源路径不存在: " + join_path(root, "Nope"));
  t = task();
  t.target_dir = join_path(src, "inside");
  EXPECT_EQ(build_plan(t, {}).error(), "源路径和目标目录不能相同或互相包含");
  // The last case turns the backup root T/Work into a link to Elsewhere; it is skipped where
  // folder links cannot be made.
  if (!test::make_folder_link(box.mkdir("Elsewhere"), box.path("T/Work"))) GTEST_SKIP() << test::kNoLinksHere;
  EXPECT_EQ(build_plan(task(), {}).error(), "目标备份目录不能是符号链接或目录联接: " + join_path(target, "Work"));
}

#ifdef _WIN32  // where links are kept, one in the backup is an entry (see symlink_test.cpp)
// Windows only: the backup scan skips a link inside the backup, so the plan stays empty rather
// than deleting it. Once source entries lie below the link, planning is refused. The refusal names
// Work/sub, the first of the two links by path.
TEST_F(Planning, LinkInsideTheBackupFailsOnlyWhenTheSourceReachesIt) {
  put(box, "Work/a.txt", 1);
  put(box, "T/Work/a.txt", 1);
  if (!test::make_folder_link(box.mkdir("Elsewhere"), box.path("T/Work/sub"))) GTEST_SKIP() << test::kNoLinksHere;
  EXPECT_TRUE(plan().items.empty());  // the link is skipped by the backup scan, not deleted
  put(box, "Work/sub/deep/x.txt", 1);
  put(box, "Work/zz/y.txt", 1);
  ASSERT_TRUE(test::make_folder_link(box.path("Elsewhere"), box.path("T/Work/zz")));
  EXPECT_EQ(build_plan(task(), {}).error(), "目标路径含符号链接或目录联接: " + join_path(target, "Work/sub"));
}
#endif

#ifndef _WIN32  // permission bits; the desktop through HOME and the XDG folders (Windows asks its known folder)
// An unreadable folder anywhere in the backup fails the whole plan, even in incremental mode,
// which never deletes. The root is opened to 0755 so the unprivileged user can reach the sandbox.
TEST_F(Planning, UnreadableFolderInTheBackupFailsThePlan) {
  put(box, "Work/a.txt", 1);
  put(box, "T/Work/old/locked/c.txt", 1);
  ::chmod(box.root().c_str(), 0755);
  ::chmod(box.path("T/Work/old/locked").c_str(), 0);
  const auto t = task(BackupMode::Incremental);
  const std::string backup_error =
      "扫描目录失败: " + join_path(target, "Work/old/locked") + ": Permission denied (os error 13)";
  const auto verdict = test::run_without_privileges([&] {
    auto p = build_plan(t, {});
    return !p && p.error() == backup_error;
  });
  // An empty result means the check could not be run without privileges, so the test is skipped
  // rather than passed.
  if (!verdict) GTEST_SKIP() << "neither unprivileged nor able to drop privileges";
  EXPECT_TRUE(*verdict);
}

// What the source holds beside an unreadable folder and file is backed up;
// those two are failed items, their backups stay, and a mirror run says
// which deletions it held back for them. Only the root failing fails it all.
TEST_F(Planning, UnreadableEntriesInsideTheSourceAreFailedItemsOfARun) {
  // a.txt is readable, locked is a folder with no permissions, and secret.txt is a file with no
  // permissions. gone.txt exists only in the backup, so mirror mode plans its deletion.
  put(box, "Work/a.txt", 1);
  put(box, "Work/locked/b.txt", 1);
  put(box, "Work/secret.txt", 3);
  put(box, "T/Work/locked/old.txt", 1);
  put(box, "T/Work/gone.txt", 1);
  ::chmod(box.root().c_str(), 0755);
  // The run writes as the unprivileged user.
  for (const auto& e : fs::recursive_directory_iterator(box.path("T"))) {
    if (e.is_directory()) ::chmod(e.path().c_str(), 0777);
  }
  ::chmod(box.path("T").c_str(), 0777);
  ::chmod(box.path("Work/locked").c_str(), 0);
  ::chmod(box.path("Work/secret.txt").c_str(), 0);
  // Only the folder fails at planning time, as a failure entry rather than an error. secret.txt is
  // still planned and fails when its copy is attempted.
  const std::string folder_error = "扫描目录失败: " + join_path(src, "locked") + ": Permission denied (os error 13)";
  const auto verdict = test::run_without_privileges([&] {
    const auto t = task(BackupMode::Mirror);
    auto p = build_plan(t, {});
    if (!p) return false;
    // locked and its backed-up old.txt are neither created nor deleted, because the folder's
    // contents are unknown.
    const bool planned =
        p->failures == std::vector<std::string>{folder_error} &&
        actions_and_paths(*p) ==
            std::vector<std::string>{"create Work/a.txt", "create Work/secret.txt", "delete Work/gone.txt"};
    NullRunObserver none;
    const TaskSummary s = execute_task(t, {}, nullptr, none);
    const std::vector<std::string> expected_errors{folder_error,
                                                   "复制失败 " + join_path(src, "secret.txt") + " -> " +
                                                       join_path(target, "Work/secret.txt") +
                                                       ": Permission denied (os error 13)",
                                                   "因有项目失败，本次未执行 1 项删除"};
    // One copy, two failures (folder and file) and one held deletion. gone.txt survives because a
    // run with failures holds back its deletions.
    const bool ran = !s.success && s.copied == 1 && s.failed == 2 && s.deletions_held == 1 &&
                     s.errors == expected_errors && to_json(s)["deletionsHeld"] == 1;
    const bool kept = fs::exists(box.path("T/Work/a.txt")) && fs::exists(box.path("T/Work/gone.txt")) &&
                      fs::exists(box.path("T/Work/locked/old.txt"));
    if (!planned || !ran || !kept) {
      std::fprintf(stderr, "planned %d ran %d kept %d\n", planned, ran, kept);
      for (const auto& e : s.errors) std::fprintf(stderr, "  %s\n", e.c_str());
    }
    return planned && ran && kept;
  });
  if (!verdict) GTEST_SKIP() << "neither unprivileged nor able to drop privileges";
  EXPECT_TRUE(*verdict);

  ::chmod(box.path("Work").c_str(), 0);
  const std::string root_error = "扫描目录失败: " + src + ": Permission denied (os error 13)";
  EXPECT_EQ(test::run_without_privileges([&] {
              auto p = build_plan(task(), {});
              return !p && p.error() == root_error;
            }),
            std::optional<bool>(true));
  ::chmod(box.path("Work").c_str(), 0755);
}

// Entries not backed up for their kind are told once per kind, with how
// many; links are among them only where they are not kept.
TEST_F(Planning, LinksAndSpecialFilesLeftOutAreToldOncePerKind) {
  // Three links (to a file, dangling, and a loop to the parent) and one FIFO.
  put(box, "Work/a.txt", 1);
  put(box, "Work/sub/b.txt", 1);
  fs::create_symlink("a.txt", box.path("Work/to-a"));
  fs::create_symlink("../nowhere", box.path("Work/sub/dangling"));
  fs::create_directory_symlink("..", box.path("Work/sub/loop"));
  ASSERT_EQ(::mkfifo(box.path("Work/pipe").c_str(), 0600), 0);
  const auto t = task(BackupMode::Incremental);
  auto p = build_plan(t, {});
  ASSERT_TRUE(p) << p.error();
  const bool kept = platform::links_kept();
  // Links are counted as skipped only where the platform does not keep them. The FIFO is always
  // skipped as a special file.
  EXPECT_EQ(std::tie(p->skipped_links, p->skipped_special), std::make_tuple(kept ? 0ull : 3ull, 1ull));
  NullRunObserver none;
  const TaskSummary s = execute_task(t, {}, nullptr, none);
  EXPECT_TRUE(s.success);
  EXPECT_TRUE(fs::exists(box.path("T/Work/a.txt")) && fs::exists(box.path("T/Work/sub/b.txt")));
  EXPECT_EQ(fs::is_symlink(box.path("T/Work/sub/loop")), kept);
  std::vector<std::string> told{"已跳过 1 个特殊文件（管道、套接字或设备）"};
  // One message per kind with its count, and the links message comes before the special-file
  // message.
  if (!kept) told.insert(told.begin(), "已跳过 3 个符号链接或目录联接（链接本身未备份）");
  EXPECT_EQ(s.errors, told);
}

// HOME and XDG_CONFIG_HOME point into the sandbox, so the desktop source resolves to home/Desktop
// there.
TEST_F(Planning, DesktopSource) {
  test::EnvOverride home("HOME", root + "/home");
  test::EnvOverride config("XDG_CONFIG_HOME", root + "/config");
  put(box, "home/Desktop/Mail.lnk", 4);
  put(box, "home/Desktop/Notes/todo.txt", 2);
  put(box, "home/Desktop/Thumbs.db", 1);
  put(box, "T/桌面备份/Old.txt", 1);
  auto t = task();
  t.source = SourceSpec::desktop();
  t.excludes = {};
  auto p = build_plan(t, default_settings().global_excludes);
  ASSERT_TRUE(p) << p.error();
  const std::string desktop = root + "/home/Desktop";
  // Items sit under a fixed backup folder name, not under the desktop's own name. Thumbs.db is not
  // listed because the default global excludes leave it out. The Notes folder's create has no
  // source path, and the old backup file is deleted because the task is a mirror.
  EXPECT_EQ(
      view(p->items),
      (std::vector<ItemView>{
          {"create", "桌面备份/Mail.lnk", 4, join_path(desktop, "Mail.lnk"), join_path(target, "桌面备份/Mail.lnk")},
          {"create", "桌面备份/Notes", 0, "(null)", join_path(target, "桌面备份/Notes")},
          {"create", "桌面备份/Notes/todo.txt", 2, join_path(desktop, "Notes/todo.txt"),
           join_path(target, "桌面备份/Notes/todo.txt")},
          {"delete", "桌面备份/Old.txt", 1, "(null)", join_path(target, "桌面备份/Old.txt")},
      }));
  // A target inside the desktop is refused just as one inside a plain folder source is.
  t.target_dir = join_path(desktop, "Backups");
  EXPECT_EQ(build_plan(t, {}).error(), "源路径和目标目录不能相同或互相包含");
}
#endif

// The planner walks both trees together; this is the plain reading of the
// rules over whole entry maps, to compare against on awkward trees.
std::vector<PlanItem> reference_items(const BackupTask& t, const std::string& resolved) {
  // Each .value() throws if a step fails, so a fixture that cannot even be scanned ends the test
  // with an error.
  const auto kind = check_source_path(t.source.path).value();
  const auto source = collect_source_entries(t.source, kind, t.excludes).value();
  const auto backup = scan_backup_roots(resolved, source, t.excludes).value();
  std::map<std::string, const ScanEntry*> index;
  // Backup keys are indexed case-folded. If two backup keys fold to the same text, the later one
  // in map order wins.
  for (const auto& [key, entry] : backup) index.insert_or_assign(to_lower_full(key), &entry);
  std::set<std::string> lowered_source;
  std::vector<PlanItem> items;
  for (const auto& [key, entry] : source) {
    lowered_source.insert(to_lower_full(key));
    const std::string target_path = join_path(resolved, key);
    std::optional<std::string> source_path;
    if (!entry.path.empty()) source_path = entry.path;
    if (entry.is_dir) {
      // A source folder is created only when nothing exists at its target path. stat_follow
      // follows links, so a backup file already at that path also suppresses the create.
      if (!platform::stat_follow(target_path))
        items.push_back({PlanAction::Create, key, 0, source_path, target_path, {}});
      continue;
    }
    const auto it = index.find(to_lower_full(key));
    if (it == index.end()) {
      items.push_back({PlanAction::Create, key, entry.size, source_path, target_path, {}});
    } else if (it->second->size != entry.size ||
               std::max(it->second->modified, entry.modified) - std::min(it->second->modified, entry.modified) > 2) {
      items.push_back({PlanAction::Update, key, entry.size, source_path, target_path, {}});
    }
  }
  if (t.mode == BackupMode::Mirror) {
    for (const auto& [key, entry] : backup) {
      if (!lowered_source.contains(to_lower_full(key)))
        items.push_back({PlanAction::Delete, key, entry.size, {}, entry.path, {}});
    }
  }
  // Non-deletions come first in ascending path order, and deletions follow in descending order so
  // contents go before their folders. stable_sort keeps items with equal path and kind in
  // insertion order.
  std::stable_sort(items.begin(), items.end(), [](const PlanItem& a, const PlanItem& b) {
    const bool ad = a.action == PlanAction::Delete;
    const bool bd = b.action == PlanAction::Delete;
    if (ad != bd) return !ad;
    return ad ? b.relative_path < a.relative_path : a.relative_path < b.relative_path;
  });
  return items;
}

// Cases include: folders A and a whose backups are swapped in case; a file in the source where the
// backup has a folder, and the reverse; an excluded file on both sides; non-ASCII names that
// differ only in case; an empty backup folder; and zero-length files against folders with newer
// and older times.
TEST_F(Planning, AgreesWithWholeMapComparisonOnAwkwardTrees) {
  put(box, "Work/A/x.txt", 1);
  put(box, "Work/a/y.txt", 2);
  put(box, "Work/Dir/File", 3);
  put(box, "Work/fileThenDir", 4);
  put(box, "Work/dirThenFile/in.txt", 5);
  put(box, "Work/node.tmp", 6);
  put(box, "Work/Ünïcode/Ärger.txt", 7);
  put(box, "Work/same/s.txt", 8);
  put(box, "Work/empty.txt", 0);
  put(box, "T/Work/a/X.TXT", 1);
  put(box, "T/Work/A/y.txt", 3);
  put(box, "T/Work/dir/file", 3);
  put(box, "T/Work/DIR/other", 1);
  put(box, "T/Work/filethendir/inner.txt", 1);
  put(box, "T/Work/dirThenFile", 5);
  put(box, "T/Work/node.tmp", 1);
  put(box, "T/Work/ünïcode/ärger.TXT", 7);
  put(box, "T/Work/same/s.txt", 8, kBase + 2);
  put(box, "T/Work/gone/deep/er/f", 9);
  box.mkdir("T/Work/emptydir");
  put(box, "Work/zeroVsDir", 0);
  set_mtime(box.mkdir("T/Work/zeroVsDir"), kBase + 1);
  put(box, "Work/zeroVsOldDir", 0);
  set_mtime(box.mkdir("T/Work/zeroVsOldDir"), kBase - 100);
  expect_same_as_reference(4);
}

// Enough folders that the walk is shared out between threads, with every
// kind of difference scattered over them.
TEST_F(Planning, AgreesWithWholeMapComparisonOnAGeneratedTree) {
  // A fixed-seed linear congruential generator, so every run builds the same tree. next drops the
  // low 8 bits before taking the modulo.
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int d = 0; d < 60; ++d) {
    const std::string dir = "d" + std::to_string(d % 7) + "/sub" + std::to_string(d);
    for (int f = 0; f < 8; ++f) {
      // Every third file ends in .tmp and is excluded on both sides.
      const std::string rel = dir + "/f" + std::to_string(f) + (f % 3 == 0 ? ".tmp" : ".txt");
      const std::size_t size = next(50);
      put(box, "Work/" + rel, size);
      // Backup case 0 leaves the file missing (create) and case 1 adds a byte (update). Case 2
      // shifts the time by 1 to 4 seconds, which updates only for 3 or 4. Case 3 uppercases the
      // whole path, which must still match. Cases 4 to 7 copy the file unchanged.
      switch (next(8)) {
        case 0:
          break;  // missing from the backup
        case 1:
          put(box, "T/Work/" + rel, size + 1);
          break;
        case 2:
          put(box, "T/Work/" + rel, size, kBase + 1 + static_cast<std::int64_t>(next(4)));
          break;
        case 3: {
          std::string upper = rel;
          std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
          put(box, "T/Work/" + upper, size);
          break;
        }
        default:
          put(box, "T/Work/" + rel, size);
      }
    }
    // Extra files and "-gone" trees exist only in the backup, giving mirror deletions.
    if (next(4) == 0) put(box, "T/Work/" + dir + "/extra" + std::to_string(d), 3);
    if (next(6) == 0) put(box, "T/Work/" + dir + "-gone/deep/x", 4);
  }
  expect_same_as_reference(50);
}

// Every file below a folder with its content, links not followed.
std::map<std::string, std::string> tree(const fs::path& dir) {
  // Keys are paths relative to dir, and only regular files are recorded, so any file written or
  // changed below dir changes the map.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_text(e.path());
  }
  return out;
}

// Folders of the backup or the source replaced by a link after a task was
// planned and before the plan is applied: nothing outside the two trees may
// be read or written.
class LinkSwap : public Planning {
 protected:
  // Skips the whole fixture where a folder link cannot be made. The probe link is removed again so
  // it does not affect the trees.
  void SetUp() override {
    Planning::SetUp();
    const auto probe = box.path("probe-link");
    if (!test::make_folder_link(box.path("T"), probe)) GTEST_SKIP() << test::kNoLinksHere;
    fs::remove(probe);
  }

  // Moves a folder out of the way and puts a link to `to` in its place.
  void swap_for_link(const std::string& rel, const fs::path& to) const {
    // The real folder is parked under "parked-<name>" rather than deleted, so a test can inspect
    // what was written into it. Each case swaps only one folder, so the parked name does not
    // collide.
    fs::rename(box.path(rel), box.path("parked-" + fs::path(rel).filename().string()));
    fs::create_directory_symlink(to, box.path(rel));
  }

  // Plans, swaps, then applies, as a run would with the swap in between.
  TaskSummary run_with_swap(BackupMode mode, const std::string& rel, const fs::path& to) const {
    const BackupTask t = task(mode);
    auto plan = build_plan(t, {});
    EXPECT_TRUE(plan) << plan.error();
    if (!plan) return {};
    swap_for_link(rel, to);
    NullRunObserver none;
    return apply_plan(*plan, t, nullptr, none, platform::monotonic_ms());
  }
};

// Incremental swapping T/Work/sub: a.txt is still copied and both files below the link fail.
// Mirror swapping T/Work: all three copies fail naming the root link, and nothing is copied.
TEST_F(LinkSwap, BackupFolderTurnedLinkIsNeitherWrittenNorEmptied) {
  struct Case {
    BackupMode mode;
    const char* swapped;  // below the sandbox
    std::vector<std::string> errors;
    std::uint64_t copied;
  };
  const std::string link = "目标路径含符号链接或目录联接: ";
  const std::string root_link = link + join_path(target, "Work");
  const std::string sub_link = link + join_path(target, "Work/sub");
  const std::vector<Case> cases = {
      {BackupMode::Incremental,
       "T/Work/sub",
       {"复制失败 " + join_path(src, "sub/changed.txt") + " -> " + join_path(target, "Work/sub/changed.txt") + ": " +
            sub_link,
        "复制失败 " + join_path(src, "sub/new.txt") + " -> " + join_path(target, "Work/sub/new.txt") + ": " + sub_link},
       1},
      // The backup root itself: nothing below it is reached.
      {BackupMode::Mirror,
       "T/Work",
       {"复制失败 " + join_path(src, "a.txt") + " -> " + join_path(target, "Work/a.txt") + ": " + root_link,
        "复制失败 " + join_path(src, "sub/changed.txt") + " -> " + join_path(target, "Work/sub/changed.txt") + ": " +
            root_link,
        "复制失败 " + join_path(src, "sub/new.txt") + " -> " + join_path(target, "Work/sub/new.txt") + ": " +
            root_link},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swapped);
    // Each case starts from an empty sandbox. The backup's changed.txt differs in length, so it is
    // planned as an update. Victim holds files at the very names a write through the link would
    // hit.
    fs::remove_all(box.root());
    box.write("Work/a.txt", "a");
    box.write("Work/sub/new.txt", "new");
    box.write("Work/sub/changed.txt", "changed, second version");
    set_mtime(box.write("T/Work/sub/changed.txt", "first"), kBase);
    box.write("Victim/changed.txt", "victim's own");
    box.write("Victim/sub/changed.txt", "victim's own");
    const auto victim_before = tree(box.path("Victim"));
    // c.swapped is a const char*, so it is wrapped in std::string to compare text rather than
    // pointers.
    const fs::path to = c.swapped == std::string("T/Work") ? box.path("Victim") : box.path("Victim/sub");

    const auto s = run_with_swap(c.mode, c.swapped, to);
    EXPECT_EQ(tree(box.path("Victim")), victim_before) << "nothing written through the link";
    EXPECT_EQ(s.errors, c.errors);
    EXPECT_EQ(s.copied, c.copied);
    EXPECT_EQ(s.failed, c.errors.size());
    EXPECT_FALSE(s.success);
  }
}

// a.txt matches in size and time, b.txt is new, and the backup folder gone with its stale.txt is
// planned for deletion before the swap.
TEST_F(LinkSwap, MirrorDeletesNothingBelowABackupFolderTurnedLink) {
  box.write("Work/a.txt", "a");
  box.write("Work/b.txt", "new since the last run");
  set_mtime(box.path("Work/a.txt"), kBase);
  set_mtime(box.write("T/Work/a.txt", "a"), kBase);
  box.write("T/Work/gone/stale.txt", "stale");
  box.write("Victim/stale.txt", "victim's own");

  const auto s = run_with_swap(BackupMode::Mirror, "T/Work/gone", box.path("Victim"));
  EXPECT_EQ(tree(box.path("Victim")), (std::map<std::string, std::string>{{"stale.txt", "victim's own"}}));
  EXPECT_EQ(s.errors, (std::vector<std::string>{"删除失败 " + join_path(target, "Work/gone/stale.txt") +
                                                    ": 目标路径含符号链接或目录联接: " + join_path(target, "Work/gone"),
                                                "因有项目失败，本次未执行 1 项删除"}));
  // A copy that went through and a failure: the task counts as partial.
  EXPECT_EQ(s.copied, 1U);
  EXPECT_EQ(s.failed, 1U);
  EXPECT_EQ(s.deleted, 0U);
  // Deleting stale.txt fails on the link. The folder's own deletion then becomes one skipped item,
  // and the summary's last message reports the held-back deletion.
  EXPECT_EQ(s.skipped, 1U) << "the folder's own deletion is held back";
  EXPECT_TRUE(fs::is_symlink(box.path("T/Work/gone")));
}

// The swap happens in the middle of copying rather than before it: 10 items are done and most of
// the 300 are still pending.
TEST_F(LinkSwap, BackupFolderTurnedLinkWhileFilesAreCopiedIsNotWrittenThrough) {
  // Calls `act` before the item of that number is applied.
  class Before final : public RunObserver {
   public:
    // Fires act when progress reports exactly n items done, so with n = 10 the swap happens once,
    // before the eleventh item.
    Before(std::uint64_t n, std::function<void()> act) : n_(n), act_(std::move(act)) {}
    void on_progress(const BackupProgress& progress) override {
      if (progress.done == n_) act_();
    }

   private:
    std::uint64_t n_;
    std::function<void()> act_;
  };
  constexpr int kFiles = 300;  // far more than are copied ahead
  for (int i = 0; i < kFiles; ++i) box.write("Work/sub/f" + std::to_string(1000 + i), "data");
  box.mkdir("T/Work/sub");
  box.write("Victim/keep", "victim's own");
  const BackupTask t = task(BackupMode::Mirror);
  auto plan = build_plan(t, {});
  ASSERT_TRUE(plan) << plan.error();
  Before swap(10, [&] { swap_for_link("T/Work/sub", box.path("Victim")); });
  const auto s = apply_plan(*plan, t, nullptr, swap, platform::monotonic_ms());
  EXPECT_EQ(tree(box.path("Victim")), (std::map<std::string, std::string>{{"keep", "victim's own"}}));
  // Every file is accounted for as either copied or failed; none is silently dropped.
  EXPECT_EQ(s.copied + s.failed, static_cast<std::uint64_t>(kFiles));
  // Whatever landed in the real folder before the swap is whole ("data") with no leftover
  // temporary file.
  for (const auto& [name, content] : tree(box.path("parked-sub"))) {
    EXPECT_EQ(content, "data") << name;
    EXPECT_FALSE(name.ends_with(kTempSuffix)) << name;
  }
}

// Swapping Work/sub or Work itself for a link to Outside must not put any "outside" content into
// the backup.
TEST_F(LinkSwap, SourceFolderTurnedLinkIsNotReadThrough) {
  for (const char* swapped : {"Work/sub", "Work"}) {
    SCOPED_TRACE(swapped);
    fs::remove_all(box.root());
    box.write("Work/a.txt", "a");
    box.write("Work/sub/x.txt", "x");
    box.write("Outside/a.txt", "outside");
    box.write("Outside/sub/x.txt", "outside");
    box.write("Outside/x.txt", "outside");
    const fs::path to = swapped == std::string("Work") ? box.path("Outside") : box.path("Outside/sub");

    const auto s = run_with_swap(BackupMode::Mirror, swapped, to);
    for (const auto& [name, content] : tree(box.path("T"))) EXPECT_NE(content, "outside") << name;
    EXPECT_FALSE(s.success);
    ASSERT_FALSE(s.errors.empty());
    // join_path(root, swapped) names the swapped source folder itself: src for Work, src/sub for
    // Work/sub.
    const std::string link = "源路径含符号链接或目录联接: " + join_path(root, swapped);
    EXPECT_EQ(s.errors.back(),
              "复制失败 " + join_path(src, "sub/x.txt") + " -> " + join_path(target, "Work/sub/x.txt") + ": " + link);
  }
}

// A folder swapped for a link while the plan is made: after its parent was
// listed, before the walk enters it.
class SwapWhilePlanning : public LinkSwap {
 protected:
  // The hook is process-wide, so it is cleared after each test to keep it out of later tests.
  void TearDown() override { platform::set_fault_hook(nullptr); }

  // Swaps `rel` for a link to `to` when the walk first opens a folder named `when`.
  void arm(std::string when, std::string rel, fs::path to) {
    armed_ = {std::move(when), [this, rel = std::move(rel), to = std::move(to)] { swap_for_link(rel, to); }};
    fired_ = false;
    platform::set_fault_hook(&hook);
  }

 private:
  struct Swap {
    std::string when;
    std::function<void()> act;
  };
  static inline Swap armed_;
  static inline std::atomic<bool> fired_{false};

  static int hook(platform::FaultPoint point, const fs::path& name) {
    // Only the first opening of a folder whose name equals when triggers the swap. exchange makes
    // that hold even if several walking threads open such a folder at once.
    if (point == platform::FaultPoint::OpenFolder && name == armed_.when && !fired_.exchange(true)) armed_.act();
    return 0;
  }
};

// Both trees have a sub folder, and the hook fires on the first one opened on either side. The
// walk then meets the link on the swapped side and refuses with that side's message.
TEST_F(SwapWhilePlanning, FolderTurnedLinkIsRefusedOnEitherSide) {
  struct Case {
    const char* swapped;  // below the sandbox
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Work/sub", "源路径含符号链接或目录联接: " + join_path(src, "sub")},
      {"T/Work/sub", "目标路径含符号链接或目录联接: " + join_path(target, "Work/sub")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swapped);
    fs::remove_all(box.root());
    box.write("Work/a.txt", "a");
    box.write("Work/sub/x.txt", "x");
    box.write("T/Work/sub/x.txt", "x");
    box.write("Elsewhere/x.txt", "elsewhere");
    arm("sub", c.swapped, box.path("Elsewhere"));
    auto plan = build_plan(task(), {});
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), c.error);
  }
}

// The swap lands while the walk is inside sub, and Work/sub/deep then resolves to Outside/deep.
// The plan must still list only x.txt, never planted.txt.
TEST_F(SwapWhilePlanning, FolderAboveTurnedLinkDoesNotLeadTheWalkOut) {
  box.write("Work/sub/deep/x.txt", "x");
  box.write("Outside/deep/planted.txt", "outside");
  // The walk is inside sub when sub's path starts to lead elsewhere.
  arm("deep", "Work/sub", box.path("Outside"));
  auto plan = build_plan(task(), {});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(actions_and_paths(*plan), (std::vector<std::string>{"create Work", "create Work/sub",
                                                                "create Work/sub/deep", "create Work/sub/deep/x.txt"}));
}

}  // namespace
}  // namespace vellum
