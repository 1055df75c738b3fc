/*
 * Tests listing, browsing and running restores of a backup task. A fixture builds a sandbox
 * holding a task that backs up src/Docs into dst, with three backed-up files and one hand-made
 * version of a.txt. Each test then adds files, versions, links or observers, calls
 * list_restore_points, browse_restore_point or execute_restore, and checks the returned counts,
 * errors, contents, modification times and POSIX modes. Restores go back into the source by
 * default or into a named destination. Overwrites keep the replaced file as a version, and links
 * on either side are never followed.
 */
#include "backup/restore/restore.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <set>

#include "backup/copy/staged_copy.h"
#include "backup/engine.h"
#include "backup/layout/temp_name.h"
#include "backup/versions/versions.h"
#include "platform/file_copy.h"
#include "platform/file_info.h"
#include "support/file_times.h"
#include "support/path_checks.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::Sandbox;

constexpr std::uint64_t kOld = 1600000000;  // 2020-09-13
constexpr std::uint64_t kNew = 1700000000;  // 2023-11-14

// An ASSERT inside a helper returns only from the helper, so a failed time change is reported but
// the calling test goes on.
void set_time(const fs::path& p, std::uint64_t seconds) {
  ASSERT_TRUE(test::set_mtime(p, static_cast<std::int64_t>(seconds))) << p;
}

// A missing time is reported as a failure and read as 0, so the caller's comparison fails instead
// of dereferencing an empty optional.
std::uint64_t time_of(const fs::path& p) {
  const auto time = test::mtime_of(p);
  EXPECT_TRUE(time) << p;
  return time ? static_cast<std::uint64_t>(time->seconds) : 0;
}

#ifndef _WIN32
// Permission bits are POSIX: Windows keeps an ACL instead.
unsigned mode_of(const fs::path& p) {
  // lstat reads the entry itself, so a link's own mode is read and not its target's.
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. For
  // example, a regular file's 0100664 becomes 0664.
  return st.st_mode & 07777;
}
#endif

// Every entry below a folder, relative, links included and not followed.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // A missing root gives an empty set, so a test can check that a destination was never created.
  // symlink_status makes a root that is itself a link count as present.
  if (!fs::exists(fs::symlink_status(root))) return out;
  // By default the recursive iterator does not descend into directory links, so a link appears as
  // one entry with nothing below it.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // generic_string uses forward slashes on every platform, so one expected set serves Windows
    // too.
    out.insert(fs::relative(it->path(), root).generic_string());
  }
  return out;
}

// A task backing up src/Docs into dst, its backup dst/Docs made by hand
// with one kept version of an older a.txt.
class RestoreTest : public ::testing::Test {
 protected:
  // Order matters here. Each file is written before its time is set, because writing moves the
  // time to now. The source folder is made last and left empty, so every backed-up file counts as
  // deleted from the source.
  RestoreTest() {
    task.id = "t1";
    task.name = "Docs";
    // In the system's own separators, as a user gives them (Windows shows "\\").
    task.source = SourceSpec::from_path(sb.path("src/Docs").make_preferred().string());
    task.target_dir = sb.path("dst").make_preferred().string();
    // Contents are 8, 4 and 5 bytes long. The point-size checks below add these up.
    backup("a.txt", "alpha v2", kNew);
    backup("sub/b.txt", "beta", kOld);
    backup("sub/deep/c.txt", "gamma", kOld);
#ifndef _WIN32
    // Group-writable: the umask of a test run (022) would narrow it.
    fs::permissions(backup_path("a.txt"), fs::perms(0664));
#endif
    // The only version of a.txt, older and shorter than the one in the backup.
    version(kV1, "a.txt", "alpha v1", kOld);
    sb.mkdir("src/Docs");
  }

  fs::path backup_path(const std::string& rel) const { return sb.path("dst/Docs/" + rel); }
  // The time is set after the write so the write does not replace it.
  void backup(const std::string& rel, const std::string& text, std::uint64_t when) const {
    set_time(sb.write("dst/Docs/" + rel, text), when);
  }
  void version(const std::string& stamp, const std::string& rel, const std::string& text, std::uint64_t when) const {
    // A version's files sit at dst/<versions folder>/<source folder name>/<stamp>/<relative path>.
    set_time(sb.write(std::string("dst/") + kVersionsFolder + "/Docs/" + stamp + "/" + rel, text), when);
  }

  // Runs a restore quietly. A refused request fails the test and returns an empty summary. Results
  // for each file are read from the summary.
  RestoreSummary restore(std::vector<std::string> paths, std::optional<std::string> version = std::nullopt,
                         std::optional<std::string> destination = std::nullopt, bool overwrite = false,
                         const CancelFlag& cancel = nullptr) {
    NullRunObserver quiet;
    auto done =
        execute_restore({task, std::move(version), std::move(paths), std::move(destination), overwrite}, cancel, quiet);
    EXPECT_TRUE(done) << done.error();
    return done ? *done : RestoreSummary{};
  }

  static constexpr const char* kV1 = "20260101_120000";
  Sandbox sb;
  BackupTask task;
};

TEST_F(RestoreTest, ListsTheBackupThenVersionsNewestFirst) {
  // A second, newer version with two files, plus a folder whose name is not a stamp and must not
  // count as a point.
  version("20260301_090000", "a.txt", "alpha v1.5", kNew);
  version("20260301_090000", "sub/b.txt", "beta0", kOld);
  sb.mkdir(std::string("dst/") + kVersionsFolder + "/Docs/not-a-version");

  auto points = list_restore_points(task);
  ASSERT_TRUE(points) << points.error();
  ASSERT_EQ(points->size(), 3u);
  // The live backup comes first and has no version name. The versions follow newest first.
  EXPECT_EQ((*points)[0].version, std::nullopt);
  EXPECT_EQ((*points)[0].files, 3u);
  // "alpha v2" + "beta" + "gamma". The point below adds "alpha v1.5" (10) and "beta0" (5).
  EXPECT_EQ((*points)[0].bytes, 8u + 4u + 5u);
  EXPECT_EQ((*points)[0].newest_modified, kNew);
  EXPECT_EQ((*points)[1].version, "20260301_090000");
  EXPECT_EQ((*points)[1].files, 2u);
  EXPECT_EQ((*points)[1].bytes, 10u + 5u);
  EXPECT_EQ((*points)[2].version, kV1);
  EXPECT_EQ((*points)[2].files, 1u);
}

TEST_F(RestoreTest, BrowseListsFoldersFirstAndNeverFollowsALink) {
  // A folder link and a file link that lead outside the backup, and a file named like a temporary
  // copy. None of these may be listed.
  sb.write("outside/secret.txt", "secret");
  if (!test::make_folder_link(sb.path("outside"), backup_path("evil"))) GTEST_SKIP() << test::kNoLinksHere;
  fs::create_symlink(sb.path("outside/secret.txt"), backup_path("sub/link.txt"));
  sb.write("dst/Docs/.a.txt.123e4567-e89b-42d3-a456-426614174000.vellumbak.tmp", "half");

  auto root = browse_restore_point(task, std::nullopt, "");
  ASSERT_TRUE(root) << root.error();
  // Only sub and a.txt remain. The evil link and the temporary file are left out, and the folder
  // sorts before the file.
  ASSERT_EQ(root->size(), 2u);
  EXPECT_EQ((*root)[0].name, "sub");
  EXPECT_TRUE((*root)[0].is_dir);
  EXPECT_EQ((*root)[1].name, "a.txt");
  EXPECT_EQ((*root)[1].size, 8u);
  EXPECT_EQ((*root)[1].modified, kNew);

  auto sub = browse_restore_point(task, std::nullopt, "sub");
  ASSERT_TRUE(sub) << sub.error();
  ASSERT_EQ(sub->size(), 2u);  // deep and b.txt; the link is left out
  EXPECT_EQ((*sub)[0].name, "deep");

  auto version = browse_restore_point(task, std::string(kV1), "");
  ASSERT_TRUE(version);
  ASSERT_EQ(version->size(), 1u);

  struct Refused {
    std::optional<std::string> version;
    std::string path;
    std::string error;
  };
  // A link error names the link by its full path in native separators.
  const std::string link_path = sb.path("dst/Docs/evil").make_preferred().string();
  // Asking for a link directly gives the link error. Escaping with .., an absolute path and an
  // embedded NUL (a 5-character string) are invalid. A file is not a folder. A version name that
  // is cut short, path-like, or well-formed but absent all give the same missing-point error.
  for (const auto& c : std::vector<Refused>{
           {std::nullopt, "evil", kBackupLinkText + link_path},
           {std::nullopt, "sub/../../outside", std::string(kRestorePathInvalid) + "sub/../../outside"},
           {std::nullopt, "/etc", std::string(kRestorePathInvalid) + "/etc"},
           {std::nullopt, std::string("sub\0x", 5), std::string(kRestorePathInvalid) + std::string("sub\0x", 5)},
           {std::nullopt, "a.txt", std::string(kRestoreNotFolder) + "a.txt"},
           {std::nullopt, "nope", std::string(kRestorePathMissing) + "nope"},
           {std::string("20260101_1200"), "", kRestorePointMissing},
           {std::string("../../outside"), "", kRestorePointMissing},
           {std::string("20250101_000000"), "", kRestorePointMissing},
       }) {
    auto listed = browse_restore_point(task, c.version, c.path);
    ASSERT_FALSE(listed) << c.path;
    EXPECT_EQ(listed.error(), c.error) << c.path;
  }
}

TEST_F(RestoreTest, DeletedFileComesBackWhereItWasWithItsTimeAndPermissions) {
  sb.write("src/Docs/other.txt", "untouched");
  // No destination given, so the file goes back to where the source had it.
  const RestoreSummary s = restore({"a.txt"});
  EXPECT_TRUE(s.success) << (s.errors.empty() ? "" : s.errors[0]);
  EXPECT_EQ(s.restored, 1u);
  EXPECT_EQ(s.bytes, 8u);
  // The reported destination uses the same native separators the task was given in.
  EXPECT_EQ(s.destination, sb.path("src/Docs").make_preferred().string());
  EXPECT_EQ(read_text(sb.path("src/Docs/a.txt")), "alpha v2");
  EXPECT_EQ(time_of(sb.path("src/Docs/a.txt")), kNew);
#ifndef _WIN32
  EXPECT_EQ(mode_of(sb.path("src/Docs/a.txt")), 0664u);
#endif
  // The file already in the source stays, and nothing else is added.
  EXPECT_EQ(tree(sb.path("src/Docs")), (std::set<std::string>{"a.txt", "other.txt"}));
}

TEST_F(RestoreTest, FolderComesBackWholeAndTheRootFillsANewFolder) {
#ifndef _WIN32
  // The folder's own mode and time are changed after its file was written, so the restore must
  // carry over the folder's metadata as well as its files'.
  fs::permissions(backup_path("sub/deep"), fs::perms(0750));
#endif
  set_time(backup_path("sub/deep"), kOld + 60);

  // A folder restored elsewhere keeps its path: sub lands at elsewhere/sub.
  const RestoreSummary one = restore({"sub"}, std::nullopt, sb.path("elsewhere").string());
  EXPECT_TRUE(one.success);
  EXPECT_EQ(one.restored, 2u);
  EXPECT_EQ(tree(sb.path("elsewhere")), (std::set<std::string>{"sub", "sub/b.txt", "sub/deep", "sub/deep/c.txt"}));
#ifndef _WIN32
  EXPECT_EQ(mode_of(sb.path("elsewhere/sub/deep")), 0750u);
#endif
  EXPECT_EQ(time_of(sb.path("elsewhere/sub/deep")), kOld + 60);

  // The whole disk back into a fresh folder; what is there already counts as restored.
  const RestoreSummary all = restore({"", "sub/b.txt"}, std::nullopt, sb.path("elsewhere").string());
  // The root and sub/b.txt overlap, yet the three files count once each. a.txt is new and is
  // restored. b.txt and c.txt match what is already there and are skipped, not counted as
  // conflicts.
  EXPECT_TRUE(all.success);
  EXPECT_EQ(all.restored, 1u);
  EXPECT_EQ(all.skipped, 2u);
  EXPECT_EQ(all.conflicts, 0u);
  EXPECT_EQ(read_text(sb.path("elsewhere/a.txt")), "alpha v2");
}

TEST_F(RestoreTest, AConflictIsLeftAloneUntilOverwriteKeepsTheCurrentFileAmongTheTasksVersions) {
  // The current file differs from kV1's copy and is newer. Without overwrite it must be reported
  // as a conflict and left as it is.
  const fs::path current = sb.write("src/Docs/a.txt", "alpha v3, edited");
  set_time(current, kNew + 100);

  const RestoreSummary left = restore({"a.txt"}, std::string(kV1));
  EXPECT_TRUE(left.success);
  EXPECT_EQ(left.restored, 0u);
  EXPECT_EQ(left.conflicts, 1u);
  EXPECT_EQ(left.conflict_paths, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read_text(current), "alpha v3, edited");

  // With overwrite the old content and time come back, and the edited file is moved into a new
  // version of this task.
  const RestoreSummary over = restore({"a.txt"}, std::string(kV1), std::nullopt, true);
  EXPECT_TRUE(over.success) << (over.errors.empty() ? "" : over.errors[0]);
  EXPECT_EQ(over.restored, 1u);
  EXPECT_EQ(read_text(current), "alpha v1");
  EXPECT_EQ(time_of(current), kOld);
  // The source gains nothing: the replaced file is a restore point of the task, on the backup disk.
  EXPECT_EQ(tree(sb.path("src/Docs")), (std::set<std::string>{"a.txt"}));
  auto points = list_restore_points(task);
  ASSERT_TRUE(points) << points.error();
  // Live backup, the new kept version, then kV1. Index 1 is therefore the newest version.
  ASSERT_EQ(points->size(), 3u);
  ASSERT_TRUE((*points)[1].version.has_value());
  const std::string kept = *(*points)[1].version;
  EXPECT_TRUE(is_version_name(kept)) << kept;
  EXPECT_GT(kept, std::string(kV1));
  EXPECT_EQ((*points)[1].files, 1u);
  const fs::path kept_file = sb.path("dst") / kVersionsFolder / "Docs" / kept / "a.txt";
  EXPECT_EQ(read_text(kept_file), "alpha v3, edited");
  EXPECT_EQ(time_of(kept_file), kNew + 100);

  // Undoing the restore is another restore, which keeps what it replaces in turn.
  const RestoreSummary back = restore({"a.txt"}, kept, std::nullopt, true);
  EXPECT_TRUE(back.success);
  EXPECT_EQ(read_text(current), "alpha v3, edited");
  EXPECT_EQ(time_of(current), kNew + 100);
  EXPECT_EQ(tree(sb.path("src/Docs")), (std::set<std::string>{"a.txt"}));
  points = list_restore_points(task);
  ASSERT_TRUE(points);
  ASSERT_EQ(points->size(), 4u);
  EXPECT_GT(*(*points)[1].version, kept);
  EXPECT_EQ(read_text(sb.path("dst") / kVersionsFolder / "Docs" / *(*points)[1].version / "a.txt"), "alpha v1");
}

TEST_F(RestoreTest, OverwriteOutsideEverySourceKeepsTheReplacedInTheDestinationsOwnFolder) {
  // The destination lies outside the task's source. The file there would otherwise be lost on
  // overwrite.
  const fs::path there = sb.write("elsewhere/sub/b.txt", "someone else's");
  const RestoreSummary over = restore({"sub"}, std::nullopt, sb.path("elsewhere").string(), true);
  EXPECT_TRUE(over.success);
  EXPECT_EQ(read_text(there), "beta");
  const fs::path kept_root = sb.path("elsewhere") / kVersionsFolder;
  const auto kept = tree(kept_root);
  // The stamp folder, its sub and sub/b.txt. In the sorted set the stamp folder is a prefix of the
  // other two, so it comes first.
  ASSERT_EQ(kept.size(), 3u);
  const std::string stamp_folder = *kept.begin();
  EXPECT_TRUE(stamp_folder.starts_with("restore-")) << stamp_folder;
  EXPECT_EQ(read_text(kept_root / stamp_folder / "sub/b.txt"), "someone else's");
  // No restore point of the task came of it.
  EXPECT_EQ(list_restore_points(task)->size(), 2u);
}

// A second task whose source contains the destination. The task list passed with the request lets
// the restore find it.
TEST_F(RestoreTest, OverwriteInsideAnotherTasksSourceKeepsTheReplacedAmongThatTasksVersions) {
  BackupTask other;
  other.id = "t2";
  other.name = "Pics";
  other.source = SourceSpec::from_path(sb.path("pics").make_preferred().string());
  other.target_dir = sb.path("dst2").make_preferred().string();
  const fs::path there = sb.write("pics/in/sub/b.txt", "a picture");
  // That task's target folder must already exist for the replaced file to be kept there.
  sb.mkdir("dst2");  // that task's backup disk is there
  NullRunObserver quiet;
  auto done = execute_restore({task, std::nullopt, {"sub/b.txt"}, sb.path("pics/in").string(), true, {task, other}},
                              nullptr, quiet);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->success) << (done->errors.empty() ? "" : done->errors[0]);
  EXPECT_EQ(read_text(there), "beta");
  // The other task's source gains no versions folder. Only the restored file changed.
  EXPECT_EQ(tree(sb.path("pics")), (std::set<std::string>{"in", "in/sub", "in/sub/b.txt"}));
  auto points = list_restore_points(other);
  ASSERT_TRUE(points) << points.error();
  ASSERT_EQ(points->size(), 2u);
  // The kept file is under that task's versions, in a folder named after its source folder (pics),
  // with its path relative to that source.
  EXPECT_EQ(read_text(sb.path("dst2") / kVersionsFolder / "pics" / *(*points)[1].version / "in/sub/b.txt"),
            "a picture");
}

TEST_F(RestoreTest, ALinkInTheBackupIsNeitherFollowedNorRestoredThrough) {
  sb.write("outside/secret.txt", "secret");
  if (!test::make_folder_link(sb.path("outside"), backup_path("sub/evil"))) GTEST_SKIP() << test::kNoLinksHere;
  const std::string to = sb.path("out").string();

  // Where links are kept, it comes back as the link it is; elsewhere it is
  // one failed entry. Never what it names.
  const bool kept = platform::links_kept();
  const RestoreSummary all = restore({""}, std::nullopt, to);
  // a.txt, b.txt and c.txt, plus the link itself where links are kept.
  EXPECT_EQ(all.restored, kept ? 4u : 3u);
  EXPECT_EQ(all.failed, kept ? 0u : 1u);
  ASSERT_EQ(all.errors.size(), kept ? 0u : 1u);
  if (!kept) {
    // The single error names the link's relative path in native separators.
    EXPECT_NE(all.errors[0].find(fs::path("sub/evil").make_preferred().string()), std::string::npos) << all.errors[0];
  }
  EXPECT_EQ(fs::is_symlink(sb.path("out/sub/evil")), kept);
  if (kept) EXPECT_EQ(fs::read_symlink(sb.path("out/sub/evil")), sb.path("outside"));
  EXPECT_FALSE(fs::exists(sb.path("out/sub/secret.txt")));

  // A path that passes through the link is refused with the link error, naming the link's full
  // path in the backup.
  const RestoreSummary through = restore({"sub/evil/secret.txt"}, std::nullopt, sb.path("out2").string());
  EXPECT_EQ(through.restored, 0u);
  EXPECT_EQ(through.failed, 1u);
  EXPECT_EQ(through.errors,
            std::vector<std::string>{kBackupLinkText + backup_path("sub/evil").make_preferred().string()});
  EXPECT_FALSE(fs::exists(sb.path("out2/sub/evil/secret.txt")));
}

TEST_F(RestoreTest, ALinkAtTheDestinationIsNotWrittenThrough) {
  sb.mkdir("outside");
  sb.mkdir("out");
  // out/sub is a link to an empty folder outside the destination.
  if (!test::make_folder_link(sb.path("outside"), sb.path("out/sub"))) GTEST_SKIP() << test::kNoLinksHere;
  const RestoreSummary s = restore({"sub/b.txt", "sub/deep"}, std::nullopt, sb.path("out").string());
  EXPECT_EQ(s.restored, 0u);
  // Both items would be written through the link, so both fail and the linked folder stays empty.
  EXPECT_EQ(s.failed, 2u);
  EXPECT_TRUE(fs::is_empty(sb.path("outside")));

  // Asked to overwrite, the link itself is moved aside, never what it points to.
  const RestoreSummary over = restore({"sub"}, std::nullopt, sb.path("out").string(), true);
  EXPECT_EQ(over.restored, 2u);
  EXPECT_TRUE(fs::is_empty(sb.path("outside")));
  EXPECT_FALSE(fs::is_symlink(sb.path("out/sub")));
}

TEST_F(RestoreTest, RefusesBadPathsAndADestinationInsideTheBackup) {
  // Each of these is refused as a whole request, before anything is written.
  NullRunObserver quiet;
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> destination;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{"../x"}, std::nullopt, std::string(kRestorePathInvalid) + "../x"},
           {{"a.txt", "/etc/passwd"}, std::nullopt, std::string(kRestorePathInvalid) + "/etc/passwd"},
#ifdef _WIN32
           // A Windows path or a stream is never a name in the backup.
           {{"..\\x"}, std::nullopt, std::string(kRestorePathInvalid) + "..\\x"},
           {{"C:\\Windows"}, std::nullopt, std::string(kRestorePathInvalid) + "C:\\Windows"},
           {{"a.txt:hidden"}, std::nullopt, std::string(kRestorePathInvalid) + "a.txt:hidden"},
#endif
           {{}, std::nullopt, kRestoreNothingChosen},
           {{"a.txt"}, std::string("relative/dir"), kRestoreDestinationRelative},
           {{"a.txt"}, sb.path("dst/Docs/sub/x").string(), kRestoreDestinationInBackup},
           {{"a.txt"}, sb.path("dst").string() + "/" + kVersionsFolder, kRestoreDestinationInBackup},
       }) {
    auto done = execute_restore({task, std::nullopt, c.paths, c.destination, false}, nullptr, quiet);
    ASSERT_FALSE(done) << c.error;
    EXPECT_EQ(done.error(), c.error);
  }
  // The refused destination inside the backup was not created.
  EXPECT_FALSE(fs::exists(sb.path("dst/Docs/sub/x")));
}

TEST_F(RestoreTest, ASingleFileSourceComesBackFromItsVersion) {
  // A single-file source. Its backup is dst/report.txt itself, and its versions sit under a folder
  // named after the file.
  task.source = SourceSpec::from_path(sb.path("src/report.txt").make_preferred().string());
  set_time(sb.write("dst/report.txt", "report v2"), kNew);
  set_time(sb.write(std::string("dst/") + kVersionsFolder + "/report.txt/" + kV1 + "/report.txt", "report v1"), kOld);
  // Another file in the same target folder belongs to no part of this task and must be neither
  // listed nor restored.
  sb.write("dst/unrelated.txt", "another task's");

  auto root = browse_restore_point(task, std::nullopt, "");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 1u);
  EXPECT_EQ((*root)[0].name, "report.txt");

  // "" names the whole point, here the one file, restored to the source's own path.
  const RestoreSummary s = restore({""}, std::string(kV1));
  EXPECT_TRUE(s.success);
  EXPECT_EQ(read_text(sb.path("src/report.txt")), "report v1");
  EXPECT_FALSE(fs::exists(sb.path("src/unrelated.txt")));
}

TEST_F(RestoreTest, WhatARunOverwroteComesBackFromTheVersionItKept) {
  // A real run and its kept version, not one made by hand.
  fs::remove_all(sb.path("dst"));
  set_time(sb.write("src/Docs/notes.txt", "first draft"), kOld);
  NullRunObserver quiet;
  ASSERT_TRUE(execute_task(task, {}, nullptr, quiet).success);
  set_time(sb.write("src/Docs/notes.txt", "second draft, longer"), kNew);
  // The second run replaces notes.txt in the backup and keeps the first draft as a version.
  ASSERT_TRUE(execute_task(task, {}, nullptr, quiet).success);

  auto points = list_restore_points(task);
  ASSERT_TRUE(points) << points.error();
  ASSERT_EQ(points->size(), 2u);
  ASSERT_TRUE((*points)[1].version.has_value());
  EXPECT_EQ((*points)[1].files, 1u);

  // The kept version comes back with its content and its original time.
  const RestoreSummary s = restore({"notes.txt"}, (*points)[1].version, sb.path("back").string());
  EXPECT_TRUE(s.success);
  EXPECT_EQ(read_text(sb.path("back/notes.txt")), "first draft");
  EXPECT_EQ(time_of(sb.path("back/notes.txt")), kOld);
}

TEST_F(RestoreTest, ASingleFileSourceIsBackedUpAndItsOldContentComesBack) {
  fs::remove_all(sb.path("dst"));
  task.source = SourceSpec::from_path(sb.path("src/report.txt").make_preferred().string());
  set_time(sb.write("src/report.txt", "first"), kOld);
  NullRunObserver quiet;
  TaskSummary run = execute_task(task, {}, nullptr, quiet);
  ASSERT_TRUE(run.success) << ::testing::PrintToString(run.errors);
  set_time(sb.write("src/report.txt", "second"), kNew);
  run = execute_task(task, {}, nullptr, quiet);
  ASSERT_TRUE(run.success) << ::testing::PrintToString(run.errors);
  EXPECT_EQ(read_text(sb.path("dst/report.txt")), "second");

  auto points = list_restore_points(task);
  ASSERT_TRUE(points) << points.error();
  ASSERT_EQ(points->size(), 2u);
  // Overwrite is needed because src/report.txt still holds the second content.
  const RestoreSummary s = restore({""}, (*points)[1].version, std::nullopt, true);
  EXPECT_TRUE(s.success) << ::testing::PrintToString(s.errors);
  EXPECT_EQ(read_text(sb.path("src/report.txt")), "first");
  EXPECT_EQ(time_of(sb.path("src/report.txt")), kOld);
}

TEST_F(RestoreTest, ARestoreIntoAFolderRemovesWhatAKilledRestoreLeftThere) {
  // A leftover named exactly as the temp-name helper builds it, with a well-formed identifier, is
  // removed. A file that only looks similar belongs to the user and stays.
  const std::string leftover = temp_file_name("a.txt", "0f8fad5b-d9cb-469f-a165-70867728950e");
  const std::string lookalike = ".a.txt.not-a-uuid" + std::string(kTempSuffix);
  sb.write("out/" + leftover, "half a copy");
  sb.write("out/" + lookalike, "the user's own");
  const RestoreSummary s = restore({"a.txt"}, std::nullopt, sb.path("out").string());
  EXPECT_TRUE(s.success);
  EXPECT_EQ(tree(sb.path("out")), (std::set<std::string>{"a.txt", lookalike}));
}

// Swaps the restore point's folder for a link to another tree as soon as the
// restore starts applying, before any file below it is copied.
struct SwapPointOnFirstItem final : RunObserver {
  // The point folder, where to move it, and the tree the link will lead to.
  fs::path point, aside, elsewhere;
  bool swapped = false;
  void on_progress(const BackupProgress& progress) override {
    // Swaps once, at the first report of the applying phase.
    if (swapped || progress.phase != "applying") return;
    fs::rename(point, aside);
    fs::create_directory_symlink(elsewhere, point);
    swapped = true;
  }
};

TEST_F(RestoreTest, ALinkSwappedInForThePointDuringARestoreIsNotReadThrough) {
  // A version holding only sub/x.txt, while the elsewhere tree holds a file of the same path with
  // other content.
  constexpr const char* kV2 = "20260202_120000";
  version(kV2, "sub/x.txt", "kept", kOld);
  sb.write("elsewhere/sub/x.txt", "not from the backup");
  // The probe link only checks that links can be made here. It is removed at once.
  if (!test::make_folder_link(sb.path("elsewhere"), sb.path("probe"))) GTEST_SKIP() << test::kNoLinksHere;
  fs::remove(sb.path("probe"));
  SwapPointOnFirstItem swap;
  swap.point = sb.path(std::string("dst/") + kVersionsFolder + "/Docs/" + kV2);
  swap.aside = sb.path("moved-point");
  swap.elsewhere = sb.path("elsewhere");
  auto done = execute_restore({task, kV2, {""}, sb.path("out").string(), false}, nullptr, swap);
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(swap.swapped);
  // The content must come from the real point, now moved aside, never through the link that
  // replaced it.
  EXPECT_EQ(read_text(sb.path("out/sub/x.txt")), "kept");
  EXPECT_TRUE(done->success) << (done->errors.empty() ? "" : done->errors.front());
}

// Cancels the restore from inside the copy of one file, after its first chunk.
struct CancelDuringCopy {
  // The hook is a plain function, so the flag it sets is kept in a static.
  static inline CancelFlag flag;
  static int hook(platform::FaultPoint point, const fs::path& /*path*/) {
    // Every write reached during the copy sets the cancel flag, so the restore is cancelled after
    // its first chunk.
    if (point == platform::FaultPoint::Write && flag) flag->store(true);
    return 0;
  }
};

TEST_F(RestoreTest, CancelMidRestoreLeavesNoPartialFile) {
  {
    std::ofstream big(backup_path("big.bin"), std::ios::binary);
    // Three chunks, so a cancel after the first still leaves writing to do.
    big << std::string(3 * kCopyChunkBytes, 'x');
  }
  CancelDuringCopy::flag = std::make_shared<std::atomic<bool>>(false);
  platform::set_fault_hook(&CancelDuringCopy::hook);
  const RestoreSummary s = restore({"big.bin"}, std::nullopt, sb.path("out").string(), false, CancelDuringCopy::flag);
  // The hook is removed right after the restore so that later tests copy normally.
  platform::set_fault_hook(nullptr);
  EXPECT_TRUE(s.cancelled);
  EXPECT_FALSE(s.success);
  EXPECT_EQ(s.restored, 0u);
  // Neither the file nor any temporary copy of it remains in the destination.
  EXPECT_TRUE(tree(sb.path("out")).empty());
}

}  // namespace
}  // namespace vellum
