/*
 * Tests how a backup run makes room on a full target disk by removing old version folders, oldest
 * first, and what it reports when it cannot. On Linux, each Disk test mounts a 256 MiB tmpfs below
 * a sandbox as the backup disk. It writes source files whose bytes and modification time change
 * every round, and runs the engine through preview (build_plan) and run (execute_task). It then
 * checks the summary counts, the version stamps left on disk and that the live backup still equals
 * the source. One test, on any platform, checks that a versions folder inside a source is neither
 * backed up nor removed.
 */
#include "backup/version_room.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/applier.h"
#include "backup/engine.h"
#include "backup/versions.h"
#include "platform/folder.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

#ifndef _WIN32
// A backup disk that fills up for real is a tmpfs mount, and a folder that
// will not go is an immutable one or a read-only bind mount: all Linux.
constexpr std::uint64_t kMiB = 1024 * 1024;

// A 256 MiB file system of its own below the sandbox, so that a backup
// disk fills up for real; skipped where mounting is refused.
class SmallDisk {
 public:
  // Mounts only when running as root and the mount succeeds; otherwise mounted_ stays false and
  // every Disk test skips instead of running on the host disk.
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256m") == 0;
  }
  ~SmallDisk() {
    // A lazy detach, so the unmount does not fail while something below the mount point is still
    // open.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  // Copying is refused so that no two objects would unmount the same mount point.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// GTEST_SKIP returns from the enclosing function, so this only skips when placed directly in a
// test body.
#define NEED_SMALL_DISK(disk)                                                                         \
  if (!(disk).mounted()) {                                                                            \
    GTEST_SKIP() << "mounting a 256 MiB file system needs root and a mount namespace that allows it"; \
  }

// `bytes` bytes that differ from round to round, with a modification time
// of that round, so that every round replaces the whole file.
void write_round(const fs::path& p, std::uint64_t bytes, int round) {
  fs::create_directories(p.parent_path());
  std::string chunk(kMiB, '\0');
  // The value depends on the round, so the same index holds different bytes in each round. The i /
  // 4096 term keeps the pattern from repeating every 256 bytes.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 31 + round * 7 + i / 4096) & 0xff);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  // Writes whole MiB chunks and then a short tail; for 10 MiB that is exactly ten full chunks.
  for (std::uint64_t done = 0; done < bytes; done += chunk.size())
    out.write(chunk.data(), std::min<std::uint64_t>(chunk.size(), bytes - done));
  out.close();
  // Each round is stamped one hour after the previous one, so the engine sees every file as
  // changed even when its size stays the same.
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(
                             std::chrono::sys_seconds(std::chrono::seconds(1700000000 + round * 3600))));
}

// Reads both files fully into memory. A file that cannot be opened reads as empty, so two missing
// files compare equal.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(x), {}) == std::string(std::istreambuf_iterator<char>(y), {});
}

// The version folders of one backup, oldest first.
std::vector<std::string> stamps_of(const fs::path& target, const std::string& root) {
  // A missing versions folder for this backup gives an empty list rather than an error.
  auto folder = platform::Folder::open((target / kVersionsFolder / root).string(), true);
  return folder ? list_version_stamps(*folder) : std::vector<std::string>{};
}

struct Disk : ::testing::Test {
  // Members are built in declaration order, so sb exists before disk uses sb.path. On teardown
  // disk unmounts before the sandbox is removed.
  Disk() : disk(sb.path("disk")) {}

  // The id and name are both the source folder's name, and the backup lands in disk/backup/<name>,
  // which is where backup_equals_source and stamps_of look.
  BackupTask task_of(const std::string& name) const {
    BackupTask task;
    task.id = name;
    task.name = name;
    task.source = SourceSpec::from_path(sb.path(name).string());
    task.target_dir = sb.path("disk/backup").string();
    return task;
  }
  // Replaces every file of a source: `files` files of 10 MiB.
  void replace_all(const std::string& name, int files, int round) const {
    for (int i = 0; i < files; ++i) write_round(sb.path(name + "/f" + std::to_string(i) + ".bin"), 10 * kMiB, round);
  }
  // Compares each live backup file with its source file byte for byte; old versions are not looked
  // at.
  bool backup_equals_source(const std::string& name, int files) const {
    for (int i = 0; i < files; ++i) {
      const std::string file = "/f" + std::to_string(i) + ".bin";
      if (!same_bytes(sb.path(name + file), sb.path("disk/backup/" + name + file))) return false;
    }
    return true;
  }
  TaskSummary run(const BackupTask& task, RunSettings settings = {}) const {
    NullRunObserver quiet;
    // No plan is passed in, so the engine measures and plans by itself.
    return execute_task(task, {}, nullptr, quiet, settings);
  }
  Result<BackupPlan> preview(const BackupTask& task) const {
    // Reclaim is on here, so space_ok and reclaimable_bytes count what old versions could free,
    // not just the free space.
    return build_plan(task, {}, PlanOptions{.measure_versions = true, .reclaim_versions = true});
  }

  Sandbox sb;
  SmallDisk disk;
  fs::path target = sb.path("disk/backup");
};

TEST_F(Disk, OldVersionsMakeRoomRoundAfterRoundAndTheNewestStays) {
  NEED_SMALL_DISK(disk);
  const BackupTask task = task_of("Work");
  int rounds_needing_room = 0;
  std::vector<std::string> ever;  // every version folder a run made, oldest first
  // Each round adds a 40 MiB version, so eight rounds would need about 40 + 7 × 40 = 320 MiB, more
  // than the 256 MiB disk. Later rounds must therefore remove versions to fit.
  for (int round = 1; round <= 8; ++round) {
    replace_all("Work", 4, round);
    auto plan = preview(task);
    ASSERT_TRUE(plan) << plan.error();
    // Every round rewrites all four 10 MiB files, so the plan always copies 40 MiB.
    ASSERT_EQ(plan->bytes_to_copy, 40 * kMiB);
    // Free space alone is checked here; the plan's own space_ok should still hold because
    // reclaimable bytes make up the difference.
    const bool needs_room = !space_ok(plan->bytes_to_copy, plan->target_free_bytes);
    if (needs_room) {
      ++rounds_needing_room;
      EXPECT_GT(plan->reclaimable_bytes, 0u) << "round " << round;
      EXPECT_TRUE(plan->space_ok) << "round " << round;
    }
    const TaskSummary s = run(task);
    ASSERT_TRUE(s.success) << "round " << round << ": " << (s.errors.empty() ? "" : s.errors[0]);
    EXPECT_TRUE(backup_equals_source("Work", 4)) << "round " << round;
    // Versions may go only in rounds where free space alone was short, never in the others.
    EXPECT_EQ(s.versions_removed > 0, needs_room) << "round " << round;
    EXPECT_EQ(s.versions_removed_paths.size(), s.versions_removed);
    // Each removed version is a whole earlier round: four 10 MiB files, 40 MiB.
    EXPECT_EQ(s.versions_removed_bytes, s.versions_removed * 40 * kMiB);
    const auto now = stamps_of(target, "Work");
    // Records the newest stamp only when it changed, so a round that removes versions does not
    // list a folder twice.
    if (!now.empty() && (ever.empty() || ever.back() != now.back())) ever.push_back(now.back());
  }
  EXPECT_GE(rounds_needing_room, 3);
  ASSERT_EQ(ever.size(), 7u);  // the first run replaced nothing
  const auto left = stamps_of(target, "Work");
  ASSERT_FALSE(left.empty());
  EXPECT_LT(left.size(), 7u);
  // The oldest went first; the newest holds what the last round replaced.
  EXPECT_EQ(left, std::vector<std::string>(ever.end() - static_cast<std::ptrdiff_t>(left.size()), ever.end()));
  // Round 8 replaced round 7's bytes, so the newest version must match a fresh round 7 file.
  write_round(sb.path("round7.bin"), 10 * kMiB, 7);
  EXPECT_TRUE(same_bytes(target / kVersionsFolder / "Work" / left.back() / "f0.bin", sb.path("round7.bin")));
}

// Three rounds of history are built first, then the backup runs once more with reclaim turned off
// in both the plan and the run.
TEST_F(Disk, KeptVersionsOffLeaveTheVersionsAndFailAsBefore) {
  NEED_SMALL_DISK(disk);
  const BackupTask task = task_of("Work");
  for (int round = 1; round <= 4; ++round) {
    replace_all("Work", 4, round);
    ASSERT_TRUE(run(task).success) << round;
  }
  const auto before = stamps_of(target, "Work");
  ASSERT_EQ(before.size(), 3u);
  replace_all("Work", 4, 5);
  auto plan = build_plan(task, {}, PlanOptions{.measure_versions = true, .reclaim_versions = false});
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->space_ok);
  // With reclaim off, the plan counts nothing as reclaimable and reports that the copy does not
  // fit.
  EXPECT_EQ(plan->reclaimable_bytes, 0u);
  const TaskSummary s = run(task, RunSettings{.keep_versions = false});
  EXPECT_FALSE(s.success);
  ASSERT_EQ(s.errors.size(), 1u);
  // The one error is the fixed message that names about 40.00 MB needed; no version folder may
  // disappear.
  EXPECT_TRUE(s.errors[0].starts_with("目标磁盘空间不足：需要约 40.00 MB，可用 ")) << s.errors[0];
  EXPECT_EQ(s.versions_removed, 0u);
  EXPECT_EQ(stamps_of(target, "Work"), before);
}

TEST_F(Disk, TheOldestVersionsOfEitherBackupGoFirstAndNeitherBackupIsTouched) {
  NEED_SMALL_DISK(disk);
  const BackupTask a = task_of("A");
  const BackupTask b = task_of("B");
  // Each round checks both backups, so removing versions for one task never touches either live
  // copy.
  const auto round = [&](const BackupTask& task, int n) {
    replace_all(task.name, 3, n);
    const TaskSummary s = run(task);
    EXPECT_TRUE(s.success) << task.name << n << ": " << (s.errors.empty() ? "" : s.errors[0]);
    EXPECT_TRUE(backup_equals_source("A", 3)) << task.name << n;
    EXPECT_TRUE(backup_equals_source("B", 3)) << task.name << n;
    return s;
  };
  // A's three rounds run first, so both of A's versions carry older stamps than B's.
  for (int n = 1; n <= 3; ++n) round(a, n);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(round(b, n).versions_removed, 0u) << n;
  const auto a_versions = stamps_of(target, "A");
  const auto b_versions = stamps_of(target, "B");
  // Three rounds leave two version folders per backup, since the first round replaced nothing.
  ASSERT_EQ(a_versions.size(), 2u);
  ASSERT_EQ(b_versions.size(), 2u);

  // B's run needs room: A's older version goes, not B's own.
  const TaskSummary b4 = round(b, 4);
  ASSERT_EQ(b4.versions_removed_paths.size(), 1u);
  // The oldest stamp across both backups is A's first version, so it goes even though B is the
  // task that needs room.
  EXPECT_EQ(b4.versions_removed_paths[0], (target / kVersionsFolder / "A" / a_versions[0]).string());
  EXPECT_EQ(stamps_of(target, "A"), std::vector<std::string>{a_versions[1]});

  // A's run needs room: its only version is its newest and stays; B's oldest goes.
  const TaskSummary a4 = round(a, 4);
  ASSERT_EQ(a4.versions_removed_paths.size(), 1u);
  // A's remaining version is its newest and is kept, so the oldest one left overall, B's first, is
  // removed instead.
  EXPECT_EQ(a4.versions_removed_paths[0], (target / kVersionsFolder / "B" / b_versions[0]).string());
  EXPECT_EQ(stamps_of(target, "A").size(), 2u);
  EXPECT_EQ(stamps_of(target, "B").size(), 2u);
}

// Makes a folder's entries impossible to remove: immutable where the file
// system allows it, else a read-only bind mount of it.
class Unremovable {
 public:
  // Tries chattr +i first. If that fails, it bind-mounts the folder onto itself and remounts the
  // bind read-only. works() reports false when neither holds.
  explicit Unremovable(fs::path at) : at_(std::move(at)) {
    if (std::system(("chattr +i '" + at_.string() + "' 2>/dev/null").c_str()) == 0) {
      how_ = How::Immutable;
    } else if (::mount(at_.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      how_ = ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0 ? How::ReadOnly
                                                                                                    : How::None;
      // A bind that could not be made read-only is undone at once, so no plain bind mount is left
      // behind.
      if (how_ == How::None) ::umount2(at_.c_str(), MNT_DETACH);
    }
  }
  ~Unremovable() { release(); }
  // Resets how_ to None, so calling release early and then again from the destructor undoes the
  // lock only once.
  void release() {
    if (how_ == How::Immutable) (void)std::system(("chattr -i '" + at_.string() + "'").c_str());
    if (how_ == How::ReadOnly) ::umount2(at_.c_str(), MNT_DETACH);
    how_ = How::None;
  }
  [[nodiscard]] bool works() const { return how_ != How::None; }

 private:
  enum class How { None, Immutable, ReadOnly };
  fs::path at_;
  How how_ = How::None;
};

TEST_F(Disk, AFolderThatWillNotGoIsReportedAndTheNextOneMakesTheRoom) {
  NEED_SMALL_DISK(disk);
  const BackupTask task = task_of("Work");
  for (int n = 1; n <= 4; ++n) {
    replace_all("Work", 4, n);
    ASSERT_TRUE(run(task).success) << n;
  }
  const auto versions = stamps_of(target, "Work");
  ASSERT_EQ(versions.size(), 3u);
  const fs::path oldest = target / kVersionsFolder / "Work" / versions[0];
  const fs::path second = target / kVersionsFolder / "Work" / versions[1];
  Unremovable stuck_oldest(oldest);
  Unremovable stuck_second(second);
  // Without a working lock on both folders the test cannot show failed removals, so it skips.
  if (!stuck_oldest.works() || !stuck_second.works())
    GTEST_SKIP() << "neither chattr +i nor a read-only bind mount works here";

  // Neither old folder can go: the run fails for lack of room, saying why.
  replace_all("Work", 4, 5);
  const TaskSummary failed = run(task);
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.versions_removed, 0u);
  // The two failed removals are reported in stamp order, oldest first, before the final
  // out-of-room error.
  ASSERT_EQ(failed.errors.size(), 3u);
  EXPECT_TRUE(failed.errors[0].starts_with("清理旧版本失败 " + oldest.string() + ": ")) << failed.errors[0];
  EXPECT_TRUE(failed.errors[1].starts_with("清理旧版本失败 " + second.string() + ": ")) << failed.errors[1];
  EXPECT_TRUE(failed.errors[2].starts_with("目标磁盘空间不足：需要约 40.00 MB，可用 ")) << failed.errors[2];
  // The folder that could not be removed keeps its files.
  EXPECT_TRUE(fs::exists(oldest / "f0.bin"));

  // The second can go again: the run passes the first by and succeeds.
  stuck_second.release();
  const TaskSummary s = run(task);
  EXPECT_TRUE(s.success) << (s.errors.empty() ? "" : s.errors.back());
  // With the second folder free again, one version goes and the run succeeds. The oldest still
  // fails and is reported, but that does not fail the run.
  EXPECT_EQ(s.versions_removed, 1u);
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_TRUE(s.errors[0].starts_with("清理旧版本失败 " + oldest.string() + ": ")) << s.errors[0];
  EXPECT_TRUE(backup_equals_source("Work", 4));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::exists(oldest / "f0.bin"));
}

#endif

// Runs on any platform in Mirror mode, with versions folders at the source's top level and in a
// subfolder.
TEST(SourceVersionsFolder, AFolderLeftInTheSourceByAnOlderRestoreIsKeptAndNotBackedUp) {
  Sandbox sb;
  sb.write("Docs/a.txt", "a");
  sb.write(std::string("Docs/") + kVersionsFolder + "/restore-20250101_000000/a.txt", "replaced long ago");
  sb.write(std::string("Docs/sub/") + kVersionsFolder + "/restore-20250101_000000/b.txt", "replaced too");
  BackupTask task;
  task.id = "t";
  task.name = "Docs";
  task.mode = BackupMode::Mirror;
  task.source = SourceSpec::from_path(sb.path("Docs").string());
  task.target_dir = sb.path("dst").string();
  NullRunObserver quiet;
  const TaskSummary s = execute_task(task, {}, nullptr, quiet);
  EXPECT_TRUE(s.success);
  EXPECT_TRUE(fs::exists(sb.path("dst/Docs/a.txt")));
  // Neither versions folder reaches the backup, and the source's own copy is left as it was.
  EXPECT_FALSE(fs::exists(sb.path("dst/Docs") / kVersionsFolder));
  EXPECT_FALSE(fs::exists(sb.path("dst/Docs/sub") / kVersionsFolder));
  EXPECT_EQ(test::read_text(sb.path("Docs") / kVersionsFolder / "restore-20250101_000000/a.txt"), "replaced long ago");
}

}  // namespace
}  // namespace vellum
