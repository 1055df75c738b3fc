/*
 * Tests how a backup run frees room on a full target disk by removing files from old version
 * folders, and how the plan foretells it. On Linux, each Disk test mounts a 256 MiB tmpfs under a
 * sandbox as the backup disk. It writes source files whose bytes and modification time change each
 * round, then compares the plan from build_plan with the TaskSummary from execute_task. The
 * summary counts removed version files, removed folders, removed bytes and removed last copies of
 * deleted files. The tests cover oldest-first order across two backups, a file half the disk's
 * size, pinned folders, holding last copies for confirmation and folders that refuse removal.
 */
#include "backup/versions/version_room.h"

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

#include "backup/copy/applier.h"
#include "backup/engine.h"
#include "backup/versions/version_thinning.h"
#include "backup/versions/versions.h"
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
  // Mounts only as root and only if the mount call succeeds; otherwise mounted_ stays false and
  // the Disk tests skip.
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256m") == 0;
  }
  ~SmallDisk() {
    // A lazy detach, so the unmount goes through even while something below the mount point is
    // still open.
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

// GTEST_SKIP returns from the enclosing function, so this skips only when written directly in a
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
  // The value depends on the round, so each round's bytes differ at the same offset. The i / 4096
  // term keeps the pattern from repeating every 256 bytes.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 31 + round * 7 + i / 4096) & 0xff);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  // Writes whole MiB chunks and a short tail; 10, 40, 80 and 130 MiB are all whole chunks.
  for (std::uint64_t done = 0; done < bytes; done += chunk.size())
    out.write(chunk.data(), std::min<std::uint64_t>(chunk.size(), bytes - done));
  out.close();
  // Each round is stamped one hour after the last, so every file counts as changed even when its
  // size is the same.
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
  // A backup with no versions folder yields an empty list.
  auto folder = platform::Folder::open((target / kVersionsFolder / root).string(), true);
  return folder ? list_version_stamps(*folder) : std::vector<std::string>{};
}

struct Disk : ::testing::Test {
  // Members are built in declaration order, so sb exists before disk uses it. On teardown the
  // tmpfs unmounts before the sandbox is removed.
  Disk() : disk(sb.path("disk")) {}

  // The backup of a source lands in disk/backup/<name>, where backup_equals_source and stamps_of
  // look for it.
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
  // Checks only the live backup files against the source, not the versions.
  bool backup_equals_source(const std::string& name, int files) const {
    for (int i = 0; i < files; ++i) {
      const std::string file = "/f" + std::to_string(i) + ".bin";
      if (!same_bytes(sb.path(name + file), sb.path("disk/backup/" + name + file))) return false;
    }
    return true;
  }
  TaskSummary run(const BackupTask& task, RunSettings settings = {}) const {
    NullRunObserver quiet;
    // No plan is passed in, so the engine plans by itself.
    return execute_task(task, {}, nullptr, quiet, settings);
  }
  Result<BackupPlan> preview(const BackupTask& task) const {
    // With reclaim on, space_ok counts what old versions could free, and reclaim_plan lists what a
    // run would remove.
    return build_plan(task, {}, PlanOptions{.measure_versions = true, .reclaim_versions = true});
  }

  Sandbox sb;
  SmallDisk disk;
  fs::path target = sb.path("disk/backup");
};

TEST_F(Disk, OldVersionsMakeRoomRoundAfterRoundOldestFirst) {
  NEED_SMALL_DISK(disk);
  const BackupTask task = task_of("Work");
  int rounds_needing_room = 0;
  std::vector<std::string> ever;  // every version folder a run made, oldest first
  // Each round adds a 40 MiB version, so eight rounds would need about 40 + 7 × 40 = 320 MiB, more
  // than the 256 MiB disk.
  for (int round = 1; round <= 8; ++round) {
    replace_all("Work", 4, round);
    auto plan = preview(task);
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->bytes_to_copy, 40 * kMiB);
    // Checks free space alone; when it falls short, the plan's space_ok should still hold because
    // the reclaim makes up the rest.
    const bool needs_room = !space_ok(plan->bytes_to_copy, plan->target_free_bytes);
    if (needs_room) {
      ++rounds_needing_room;
      EXPECT_GT(plan->reclaimable_bytes, 0u) << "round " << round;
      EXPECT_TRUE(plan->space_ok) << "round " << round;
    }
    const TaskSummary s = run(task);
    ASSERT_TRUE(s.success) << "round " << round << ": " << (s.errors.empty() ? "" : s.errors[0]);
    EXPECT_TRUE(backup_equals_source("Work", 4)) << "round " << round;
    EXPECT_EQ(s.version_files_removed > 0, needs_room) << "round " << round;
    // The preview named what the run removed: superseded versions, no last copy.
    EXPECT_EQ(plan->reclaim_plan.files, s.version_files_removed) << "round " << round;
    EXPECT_EQ(plan->reclaim_plan.bytes, s.versions_removed_bytes) << "round " << round;
    // Every file in this task still exists in the source, so no removed version is the last copy
    // of a deleted file.
    EXPECT_EQ(s.last_copies_removed, 0U);
    EXPECT_EQ(s.versions_removed_paths.size(), s.version_files_removed);
    // Removal is counted per file here: each removed file is one 10 MiB source file.
    EXPECT_EQ(s.versions_removed_bytes, s.version_files_removed * 10 * kMiB);
    const auto now = stamps_of(target, "Work");
    // Records the newest stamp only when it changed, so no folder is listed twice.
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
  // Reclaim is off in the plan and keep_versions is false in the run; both must leave the three
  // version folders alone.
  auto plan = build_plan(task, {}, PlanOptions{.measure_versions = true, .reclaim_versions = false});
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->space_ok);
  EXPECT_EQ(plan->reclaimable_bytes, 0u);
  const TaskSummary s = run(task, RunSettings{.keep_versions = false});
  EXPECT_FALSE(s.success);
  ASSERT_EQ(s.errors.size(), 1u);
  // The single error is the fixed message naming about 40.00 MB needed.
  EXPECT_TRUE(s.errors[0].starts_with("目标磁盘空间不足：需要约 40.00 MB，可用 ")) << s.errors[0];
  EXPECT_EQ(s.version_files_removed, 0u);
  EXPECT_EQ(stamps_of(target, "Work"), before);
}

TEST_F(Disk, TheOldestVersionsOfEitherBackupGoFirstAndNeitherBackupIsTouched) {
  NEED_SMALL_DISK(disk);
  const BackupTask a = task_of("A");
  const BackupTask b = task_of("B");
  // Each round checks both backups, so freeing room for one task never touches either live copy.
  const auto round = [&](const BackupTask& task, int n) {
    replace_all(task.name, 3, n);
    const TaskSummary s = run(task);
    EXPECT_TRUE(s.success) << task.name << n << ": " << (s.errors.empty() ? "" : s.errors[0]);
    EXPECT_TRUE(backup_equals_source("A", 3)) << task.name << n;
    EXPECT_TRUE(backup_equals_source("B", 3)) << task.name << n;
    return s;
  };
  // A's rounds run first, so A's versions carry the older stamps.
  for (int n = 1; n <= 3; ++n) round(a, n);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(round(b, n).version_files_removed, 0u) << n;
  const auto a_versions = stamps_of(target, "A");
  const auto b_versions = stamps_of(target, "B");
  ASSERT_EQ(a_versions.size(), 2u);
  ASSERT_EQ(b_versions.size(), 2u);

  // Every path removed for a run lies in one of the given folders.
  const auto all_in = [](const TaskSummary& s, const std::vector<fs::path>& folders) {
    if (s.versions_removed_paths.empty()) return false;
    return std::ranges::all_of(s.versions_removed_paths, [&](const std::string& p) {
      return std::ranges::any_of(folders, [&](const fs::path& f) { return p.starts_with(f.string() + "/"); });
    });
  };
  // B's run needs room: A's older version goes, not B's own.
  const TaskSummary b4 = round(b, 4);
  // A's oldest version holds the oldest stamp on the disk, so B's run takes its room from there. B
  // gains its new version and keeps the other two.
  EXPECT_TRUE(all_in(b4, {target / kVersionsFolder / "A" / a_versions[0]}));
  EXPECT_EQ(stamps_of(target, "B").size(), 3u);

  // A's run needs room: what is left of A's oldest and B's older versions
  // are superseded the same day and go before A's newest one.
  const TaskSummary a4 = round(a, 4);
  EXPECT_TRUE(
      all_in(a4, {target / kVersionsFolder / "A" / a_versions[0], target / kVersionsFolder / "B" / b_versions[0]}));
  // A's newest version keeps its files even though A's own run needed the room.
  EXPECT_TRUE(fs::exists(target / kVersionsFolder / "A" / a_versions[1] / "f0.bin"));
}

TEST_F(Disk, AFileHalfTheDiskIsUpdatedAgainAndAgain) {
  NEED_SMALL_DISK(disk);
  // 80 MiB: the backup and one version fill the disk past room for a third copy.
  const BackupTask task = task_of("Big");
  // One 80 MiB file: rounds 1 and 2 fit beside the backup, and from round 3 on each run removes
  // exactly one version file to make room.
  for (int round = 1; round <= 6; ++round) {
    write_round(sb.path("Big/f.bin"), 80 * kMiB, round);
    const TaskSummary s = run(task);
    ASSERT_TRUE(s.success) << "round " << round << ": " << (s.errors.empty() ? "" : s.errors[0]);
    EXPECT_EQ(s.version_files_removed, round >= 3 ? 1U : 0U) << "round " << round;
    EXPECT_TRUE(same_bytes(sb.path("Big/f.bin"), target / "Big/f.bin")) << "round " << round;
  }
  // What the last run replaced is kept.
  const auto left = stamps_of(target, "Big");
  // Only one version stays: what round 6 replaced, which is round 5's bytes.
  ASSERT_EQ(left.size(), 1U);
  write_round(sb.path("round5.bin"), 80 * kMiB, 5);
  EXPECT_TRUE(same_bytes(target / kVersionsFolder / "Big" / left[0] / "f.bin", sb.path("round5.bin")));
}

TEST_F(Disk, ADeletedFilesLastCopyGoesAfterEverySupersededVersionAndPinsHoldItAll) {
  NEED_SMALL_DISK(disk);
  // Mirror mode removes a file from the backup when it leaves the source, so round 3 turns
  // gone.bin into a version that is its last copy.
  BackupTask task = task_of("Work");
  task.mode = BackupMode::Mirror;
  write_round(sb.path("Work/big.bin"), 40 * kMiB, 1);
  write_round(sb.path("Work/gone.bin"), 40 * kMiB, 1);
  ASSERT_TRUE(run(task).success);
  write_round(sb.path("Work/big.bin"), 40 * kMiB, 2);
  ASSERT_TRUE(run(task).success);
  write_round(sb.path("Work/big.bin"), 40 * kMiB, 3);
  fs::remove(sb.path("Work/gone.bin"));
  ASSERT_TRUE(run(task).success);
  const auto stamps = stamps_of(target, "Work");
  // Round 2 put big.bin (round 1) into stamps[0]. Round 3 put big.bin (round 2) and gone.bin into
  // stamps[1].
  ASSERT_EQ(stamps.size(), 2U);
  const fs::path versions = target / kVersionsFolder / "Work";

  // 130 MiB more needs all three kept files; with the newer folder pinned
  // only one may go, so the run fails and removes nothing.
  write_round(sb.path("Work/new.bin"), 130 * kMiB, 4);
  auto of_root = platform::Folder::open(versions.string(), true);
  ASSERT_TRUE(of_root);
  // Pinning stamps[1] holds its 80 MiB of big.bin and gone.bin. Only stamps[0]'s 40 MiB could go,
  // which is not enough, so the plan removes nothing at all.
  ASSERT_TRUE(set_pinned(*of_root, stamps[1], true));
  auto pinned_plan = preview(task);
  ASSERT_TRUE(pinned_plan) << pinned_plan.error();
  EXPECT_FALSE(pinned_plan->space_ok);
  EXPECT_EQ(pinned_plan->reclaim_plan, ReclaimPlan{});
  EXPECT_EQ(pinned_plan->pinned_bytes, 80 * kMiB);
  const TaskSummary refused = run(task);
  EXPECT_FALSE(refused.success);
  // A run that cannot free enough removes nothing rather than part of what it could.
  EXPECT_EQ(refused.version_files_removed, 0U);
  EXPECT_TRUE(fs::exists(versions / stamps[0] / "big.bin"));

  ASSERT_TRUE(set_pinned(*of_root, stamps[1], false));
  auto plan = preview(task);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->space_ok);
  // Unpinned, the plan removes three files of 120 MiB in all, and one of them, gone.bin at 40 MiB,
  // is a deleted file's last copy. The run fields later confirm that order of counts.
  EXPECT_EQ(plan->reclaim_plan, (ReclaimPlan{3, 120 * kMiB, 1, 40 * kMiB}));
  // A run nobody was shown this stops first, saying what it would remove.
  const TaskSummary held = run(task, RunSettings{.hold_last_copies = true});
  EXPECT_FALSE(held.success);
  EXPECT_EQ(held.last_copies_held, plan->reclaim_plan);
  ASSERT_EQ(held.errors.size(), 1U);
  // The error ends with the plan's counts: 3 files, 120.00 MB, 1 last copy, 40.00 MB.
  EXPECT_TRUE(
      held.errors[0].ends_with("：将删除 3 个旧版本文件（120.00 MB），其中 1 个是已删除文件的最后副本（40.00 MB）"))
      << held.errors[0];
  EXPECT_TRUE(fs::exists(versions / stamps[1] / "gone.bin"));
  const TaskSummary s = run(task);
  ASSERT_TRUE(s.success) << (s.errors.empty() ? "" : s.errors[0]);
  EXPECT_EQ(s.version_files_removed, 3U);
  EXPECT_EQ(s.last_copies_removed, 1U);
  EXPECT_EQ(s.versions_removed, 2U);
  // Superseded files go oldest stamp first, and the last copy, gone.bin, goes after every
  // superseded file, even though it shares a folder with one of them.
  EXPECT_EQ(s.versions_removed_paths, (std::vector<std::string>{(versions / stamps[0] / "big.bin").string(),
                                                                (versions / stamps[1] / "big.bin").string(),
                                                                (versions / stamps[1] / "gone.bin").string()}));
}

// Makes a folder's entries impossible to remove: immutable where the file
// system allows it, else a read-only bind mount of it.
class Unremovable {
 public:
  // Tries chattr +i first. If that fails, it bind-mounts the folder onto itself and remounts the
  // bind read-only. works() is false if neither holds.
  explicit Unremovable(fs::path at) : at_(std::move(at)) {
    if (std::system(("chattr +i '" + at_.string() + "' 2>/dev/null").c_str()) == 0) {
      how_ = How::Immutable;
    } else if (::mount(at_.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      how_ = ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0 ? How::ReadOnly
                                                                                                    : How::None;
      // A bind that could not be made read-only is undone at once.
      if (how_ == How::None) ::umount2(at_.c_str(), MNT_DETACH);
    }
  }
  ~Unremovable() { release(); }
  // Resets how_ to None, so an early release followed by the destructor undoes the lock only once.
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

TEST_F(Disk, AFolderThatWillNotGoIsReportedOnceAndTheNextVersionsMakeTheRoom) {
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
  // Without a lock on both folders the test cannot show failed removals, so it skips.
  if (!stuck_oldest.works() || !stuck_second.works())
    GTEST_SKIP() << "neither chattr +i nor a read-only bind mount works here";

  // Neither old folder can go: each is reported once, and the newest
  // version, which may go too now, makes the room.
  replace_all("Work", 4, 5);
  // Both older folders are locked, so the run reports each once and takes the room from the newest
  // version instead. It still succeeds.
  const TaskSummary s = run(task);
  EXPECT_TRUE(s.success) << (s.errors.empty() ? "" : s.errors.back());
  ASSERT_EQ(s.errors.size(), 2u);
  EXPECT_TRUE(s.errors[0].starts_with("清理旧版本失败 " + oldest.string() + ": ")) << s.errors[0];
  EXPECT_TRUE(s.errors[1].starts_with("清理旧版本失败 " + second.string() + ": ")) << s.errors[1];
  EXPECT_GT(s.version_files_removed, 0u);
  EXPECT_TRUE(backup_equals_source("Work", 4));
  EXPECT_TRUE(fs::exists(oldest / "f0.bin"));
  // Both locked folders keep their files after the run.
  EXPECT_TRUE(fs::exists(second / "f0.bin"));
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
  // Neither versions folder reaches the backup, and the source's own copy stays unchanged.
  EXPECT_FALSE(fs::exists(sb.path("dst/Docs") / kVersionsFolder));
  EXPECT_FALSE(fs::exists(sb.path("dst/Docs/sub") / kVersionsFolder));
  EXPECT_EQ(test::read_text(sb.path("Docs") / kVersionsFolder / "restore-20250101_000000/a.txt"), "replaced long ago");
}

}  // namespace
}  // namespace vellum
