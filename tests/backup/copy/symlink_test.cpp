/*
 * Checks that symbolic links in a mirrored source are backed up, restored, verified and repaired
 * as links, keeping their own text and modification time and never following them. The KeptLinks
 * fixture fills a Work folder with a file, a subfolder and seven links of different kinds, and
 * puts an Outside folder beside it that must never be reached. Its helpers run a mirror backup
 * into T, build full or targeted plans rendered as "action path" strings, verify the backup and
 * find the versions folder. Each test runs the backup first, then changes the source or the backup
 * and checks plans, backup contents, kept versions and that Outside is untouched.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/continuous/targeted_plan.h"
#include "backup/engine.h"
#include "backup/restore/restore.h"
#include "backup/verify/verify.h"
#include "platform/path_text.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// A past time given to every link, so the tests can tell a link's kept time from the time of the
// copy.
constexpr std::int64_t kOld = 1600000000;

void make_link(const fs::path& at, const std::string& text, std::int64_t seconds = kOld) {
  ASSERT_EQ(::symlink(text.c_str(), at.c_str()), 0) << at;
  // UTIME_OMIT leaves the access time as it is; AT_SYMLINK_NOFOLLOW sets the link's own time,
  // which also works for the dangling and looping links that have no target to follow. The
  // 250000000 nanoseconds are ignored by link_time, which compares whole seconds only.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << at;
}

std::int64_t link_time(const fs::path& at) {
  struct stat st{};
  // lstat reads the link itself, not what it names.
  EXPECT_EQ(::lstat(at.c_str(), &st), 0) << at;
  return st.st_mtim.tv_sec;
}

// The text of the link at `at`, or "(no link)".
std::string link_text(const fs::path& at) {
  // is_symlink does not follow, so a link to a folder still yields its text, while a plain file, a
  // folder or a missing path gives "(no link)".
  if (!fs::is_symlink(at)) return "(no link)";
  return fs::read_symlink(at).string();
}

class KeptLinks : public ::testing::Test {
 protected:
  Sandbox box;
  // The sandbox root is resolved so the absolute link texts and the task's source and target paths
  // are written with the same real path.
  std::string root = platform::path_text(fs::canonical(box.root()));

  // Links of every kind the source may hold: their text is all there is to keep.
  struct Link {
    std::string rel;
    std::string text;
  };
  // "loop" names itself, "dir/up" names its own parent, and "outside" names a folder beyond the
  // source whose contents must never be copied or changed.
  std::vector<Link> links{
      {"relative", "a.txt"},
      {"absolute", root + "/Work/a.txt"},
      {"dangling", "../nowhere"},
      {"to-folder", "dir"},
      {"loop", "loop"},
      {"dir/up", ".."},
      {"outside", root + "/Outside"},
  };

  void SetUp() override {
    box.write("Work/a.txt", "a");
    box.write("Work/dir/b.txt", "b");
    box.write("Outside/secret.txt", "secret");
    box.mkdir("T");
    // The links are made only after the files and folders they may name exist.
    for (const auto& l : links) make_link(box.path("Work/" + l.rel), l.text);
  }

  [[nodiscard]] BackupTask task() const {
    BackupTask t;
    t.id = "id-1";
    t.name = "Work";
    t.source = SourceSpec::from_path(root + "/Work");
    t.target_dir = root + "/T";
    t.mode = BackupMode::Mirror;
    return t;
  }

  TaskSummary run() const {
    NullRunObserver none;
    RunSettings settings;
    settings.guard_percent = 0;
    return execute_task(task(), {}, nullptr, none, settings);
  }

  static std::vector<std::string> actions(const BackupPlan& plan) {
    std::vector<std::string> out;
    for (const auto& i : plan.items) {
      // replaces_link adds " (link aside)", so the expected lists show which items set an existing
      // link aside.
      out.push_back(std::string(to_text(i.action)) + " " + i.relative_path + (i.replaces_link ? " (link aside)" : ""));
    }
    return out;
  }

  [[nodiscard]] std::vector<std::string> planned() const {
    auto plan = build_plan(task(), {});
    EXPECT_TRUE(plan) << plan.error();
    return plan ? actions(*plan) : std::vector<std::string>{};
  }

  // What a continuous run plans for these changed paths.
  [[nodiscard]] std::vector<std::string> planned_for(const std::vector<std::string>& changed) const {
    auto plan = build_targeted_plan(task(), {}, changed);
    // build_targeted_plan yields an expected holding an optional plan; actions are read only when
    // both levels hold a value.
    EXPECT_TRUE(plan && *plan) << (plan ? "no plan" : plan.error());
    return plan && *plan ? actions(**plan) : std::vector<std::string>{};
  }

  VerifySummary verify() const {
    NullRunObserver none;
    auto v = verify_backup(task(), std::nullopt, nullptr, none);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : VerifySummary{};
  }

  // The one version folder of the backup, where replaced entries went.
  [[nodiscard]] fs::path versions() const {
    // Replaced entries of the task named Work are kept under T/.vellum-versions/Work.
    const fs::path mine = box.path("T/.vellum-versions/Work");
    EXPECT_TRUE(fs::is_directory(mine));
    if (!fs::is_directory(mine)) return {};
    // The first entry is taken; the test expects a single version folder there.
    return fs::directory_iterator(mine)->path();
  }

  void expect_untouched_outside() const {
    EXPECT_EQ(test::read_text(box.path("Outside/secret.txt")), "secret");
    // Exactly one entry must remain, so nothing was written into Outside through the absolute
    // link.
    EXPECT_EQ(std::distance(fs::directory_iterator(box.path("Outside")), fs::directory_iterator()), 1);
  }
};

TEST_F(KeptLinks, BackupRestoreAndVerifyKeepEachLinkAsItself) {
  const TaskSummary first = run();
  EXPECT_TRUE(first.success) << testing::PrintToString(first.errors);
  EXPECT_TRUE(first.errors.empty()) << testing::PrintToString(first.errors);
  for (const auto& l : links) {
    SCOPED_TRACE(l.rel);
    EXPECT_EQ(link_text(box.path("T/Work/" + l.rel)), l.text);
    EXPECT_EQ(link_time(box.path("T/Work/" + l.rel)), kOld);
  }
  // Never followed: the real folder is a folder, nothing came in through a link.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(box.path("T/Work/dir"))));
  EXPECT_FALSE(fs::exists(box.path("T/Work/secret.txt")));
  expect_untouched_outside();

  // An empty plan shows that links already in the backup compare equal by their text and time.
  EXPECT_EQ(planned(), std::vector<std::string>{}) << "a second run changes nothing";
  const TaskSummary second = run();
  EXPECT_EQ(std::tie(second.copied, second.updated, second.deleted), std::make_tuple(0u, 0u, 0u));

  const VerifySummary v = verify();
  // Seven links plus the two regular files, a.txt and dir/b.txt, give 9 checked entries.
  EXPECT_EQ(v.checked, links.size() + 2);
  EXPECT_TRUE(v.damaged.empty() && v.missing.empty() && v.unindexed.empty() && v.errors.empty())
      << testing::PrintToString(v.damaged) << testing::PrintToString(v.unindexed) << testing::PrintToString(v.errors);

  NullRunObserver none;
  // The selection {""} restores the whole backup, as the restored dir/b.txt checked below
  // confirms.
  RestoreRequest request{task(), std::nullopt, {""}, root + "/Restored", false, {}};
  auto restored = execute_restore(request, nullptr, none);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->failed, 0u) << testing::PrintToString(restored->errors);
  for (const auto& l : links) {
    SCOPED_TRACE(l.rel);
    EXPECT_EQ(link_text(box.path("Restored/" + l.rel)), l.text);
    EXPECT_EQ(link_time(box.path("Restored/" + l.rel)), kOld);
  }
  EXPECT_EQ(test::read_text(box.path("Restored/dir/b.txt")), "b");
  // Asked for by name, a link is restored as itself, never what it names.
  auto picked =
      execute_restore({task(), std::nullopt, {"to-folder", "dir/up"}, root + "/Picked", false, {}}, nullptr, none);
  ASSERT_TRUE(picked) << picked.error();
  // Only the two named links are restored; dir/b.txt staying absent shows "dir/up" was not
  // followed into its parent.
  EXPECT_EQ(std::tie(picked->restored, picked->failed), std::make_tuple(2u, 0u))
      << testing::PrintToString(picked->errors);
  EXPECT_EQ(link_text(box.path("Picked/to-folder")), "dir");
  EXPECT_EQ(link_text(box.path("Picked/dir/up")), "..");
  EXPECT_FALSE(fs::exists(box.path("Picked/dir/b.txt")));
  // Restored again onto itself: the same links are left as they are.
  auto again = execute_restore(request, nullptr, none);
  ASSERT_TRUE(again);
  // Restoring over identical links counts neither restores nor conflicts.
  EXPECT_EQ(std::tie(again->restored, again->conflicts, again->failed), std::make_tuple(0u, 0u, 0u));
  expect_untouched_outside();
}

// Every way an entry turns into a link or back, and a link going away: the
// backup follows, and what it held before is among the kept versions.
TEST_F(KeptLinks, ChangesReplaceTheBackupEntryAndKeepTheOldOne) {
  // These entries exist only for the first run, so the changes below can turn each one into
  // another kind or remove it.
  box.write("Work/file-to-link.txt", "was a file");
  make_link(box.path("Work/link-to-file"), "a.txt");
  make_link(box.path("Work/link-to-folder"), "dir");
  make_link(box.path("Work/gone"), "a.txt");
  ASSERT_TRUE(run().success);

  fs::remove(box.path("Work/relative"));
  make_link(box.path("Work/relative"), "dir/b.txt");
  fs::remove(box.path("Work/file-to-link.txt"));
  make_link(box.path("Work/file-to-link.txt"), "a.txt");
  fs::remove(box.path("Work/link-to-file"));
  box.write("Work/link-to-file", "now a file");
  fs::remove(box.path("Work/link-to-folder"));
  box.write("Work/link-to-folder/c.txt", "c");
  fs::remove(box.path("Work/gone"));
  // Creates and updates are listed in path order with the deletion last; a folder that replaces a
  // link plans a create that sets the link aside, followed by its contents.
  const std::vector<std::string> expected{
      "update Work/file-to-link.txt",     "update Work/link-to-file", "create Work/link-to-folder (link aside)",
      "create Work/link-to-folder/c.txt", "update Work/relative",     "delete Work/gone"};
  EXPECT_EQ(planned(), expected);
  // A continuous run, told which paths changed, plans the same.
  EXPECT_EQ(planned_for({"relative", "file-to-link.txt", "link-to-file", "link-to-folder", "gone", "loop", "dir"}),
            expected);
  const TaskSummary s = run();
  EXPECT_TRUE(s.success) << testing::PrintToString(s.errors);

  EXPECT_EQ(link_text(box.path("T/Work/relative")), "dir/b.txt");
  EXPECT_EQ(link_text(box.path("T/Work/file-to-link.txt")), "a.txt");
  EXPECT_EQ(test::read_text(box.path("T/Work/link-to-file")), "now a file");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(box.path("T/Work/link-to-folder"))));
  EXPECT_EQ(test::read_text(box.path("T/Work/link-to-folder/c.txt")), "c");
  EXPECT_FALSE(fs::exists(fs::symlink_status(box.path("T/Work/gone"))));
  // relative now names dir/b.txt, so writing the new backup entry must not reach through a link
  // into the source file.
  EXPECT_EQ(test::read_text(box.path("Work/dir/b.txt")), "b") << "nothing written through a link";

  // Each replaced or deleted entry is kept in its old form: the earlier link texts and the former
  // file's bytes.
  const fs::path kept = versions();
  EXPECT_EQ(link_text(kept / "relative"), "a.txt");
  EXPECT_EQ(test::read_text(kept / "file-to-link.txt"), "was a file");
  EXPECT_EQ(link_text(kept / "link-to-file"), "a.txt");
  EXPECT_EQ(link_text(kept / "link-to-folder"), "dir");
  EXPECT_EQ(link_text(kept / "gone"), "a.txt");

  EXPECT_EQ(planned(), std::vector<std::string>{});
  const VerifySummary v = verify();
  EXPECT_TRUE(v.damaged.empty() && v.missing.empty() && v.unindexed.empty() && v.errors.empty())
      << testing::PrintToString(v.damaged) << testing::PrintToString(v.missing) << testing::PrintToString(v.unindexed)
      << testing::PrintToString(v.errors);
}

// A backup link pointed elsewhere behind the program's back, its time put
// back, is damage; one whose time moved is recorded afresh, as a file is.
TEST_F(KeptLinks, VerifyFindsALinkWhoseTextChanged) {
  ASSERT_TRUE(run().success);
  fs::remove(box.path("T/Work/relative"));
  // make_link sets the time back to kOld, so only the text differs from what was recorded, and
  // verify reports it as damaged.
  make_link(box.path("T/Work/relative"), "../Outside/secret.txt");
  fs::remove(box.path("T/Work/dangling"));
  // With its time moved by 100 seconds, this link is recorded afresh rather than reported as
  // damage, as the single damaged entry shows.
  make_link(box.path("T/Work/dangling"), "elsewhere", kOld + 100);
  const VerifySummary v = verify();
  EXPECT_EQ(v.damaged, std::vector<std::string>{"Work/relative"});
  EXPECT_TRUE(v.errors.empty()) << testing::PrintToString(v.errors);

  // The source's link still holds the recorded text: the repair makes it again.
  auto repaired = repair_backup(task(), v.damaged, nullptr);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->repaired, v.damaged) << testing::PrintToString(repaired->errors);
  EXPECT_EQ(link_text(box.path("T/Work/relative")), "a.txt");
  EXPECT_TRUE(verify().damaged.empty());
  expect_untouched_outside();
}

}  // namespace
}  // namespace vellum
