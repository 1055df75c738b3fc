// A task tied to its backup disk, on real mounts: a tmpfs stands for the
// disk. Needs the right to mount (root); skips with a message elsewhere.
#include "backup/layout/target_disk.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/commands/background_scrub.h"
#include "app/commands/command_table.h"
#include "app/commands/target_commands.h"
#include "platform/file_copy.h"
#include "store/codec.h"
#include "store/time_text.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    changed_.notify_all();
  }
  std::size_t count(std::string_view event, const std::string& task_id = {}) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [name, payload] : events_) {
      if (name == event && (task_id.empty() || payload.value("taskId", "") == task_id)) ++n;
    }
    return n;
  }
  std::vector<Json> payloads(std::string_view event) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [name, payload] : events_) {
      if (name == event) out.push_back(payload);
    }
    return out;
  }
  // Waits at most `limit` for `n` events of that name.
  bool wait_for(std::string_view event, std::size_t n, std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, until, [&] {
      std::size_t seen = 0;
      for (const auto& e : events_) seen += e.first == event ? 1 : 0;
      return seen >= n;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

std::size_t entry_count(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir)) ++n;
  return n;
}

bool has_broken_index(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".broken-") != std::string::npos) return true;
  }
  return false;
}

class TargetDisk : public ::testing::Test {
 protected:
  Sandbox box;
  std::string root = fs::canonical(box.root()).string();
  std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
  CommandContext ctx{AppState::open_in(box.path("data")), events};
  std::vector<fs::path> mounted;

  void SetUp() override {
    box.write("src/a.txt", "alpha");
    box.write("src/sub/b.txt", "beta");
    box.mkdir("mnt");
    box.mkdir("disk");
    if (::mount("vellum-test", box.path("disk").c_str(), "tmpfs", 0, "size=96m") != 0) {
      GTEST_SKIP() << "mounting a tmpfs was refused (" << std::strerror(errno) << "); run as root to test real disks";
    }
    mounted.push_back(box.path("disk"));
    fs::create_directory(box.path("disk/Backup"));
  }

  void TearDown() override {
    for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  // The disk appears at box/<where> (a bind mount of the tmpfs).
  void attach(const std::string& where) {
    fs::create_directories(box.path(where));
    ASSERT_EQ(::mount(box.path("disk").c_str(), box.path(where).c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    mounted.push_back(box.path(where));
  }
  void detach(const std::string& where) {
    ASSERT_EQ(::umount2(box.path(where).c_str(), 0), 0) << std::strerror(errno);
    std::erase(mounted, box.path(where));
  }

  std::string target() const { return root + "/mnt/Backup"; }

  std::string save(const std::string& target_dir, bool run_when_connected = false) {
    BackupTask t;
    t.name = "Docs";
    t.source = SourceSpec::from_path(root + "/src");
    t.target_dir = target_dir;
    t.run_when_connected = run_when_connected;
    auto saved = dispatch_command(ctx, "save_task", Json{{"task", to_json(t)}});
    EXPECT_TRUE(saved) << saved.error();
    return saved ? (*saved)["id"].get<std::string>() : std::string();
  }

  BackupTask stored(const std::string& id) {
    auto cfg = ctx.state->config.lock();
    for (const auto& t : (*cfg)->tasks) {
      if (t.id == id) return t;
    }
    ADD_FAILURE() << "no task " << id;
    return {};
  }

  Json run(const std::string& id) {
    auto answer = dispatch_command(ctx, "run_tasks", Json{{"taskIds", Json::array({id})}});
    EXPECT_TRUE(answer) << answer.error();
    // The read-back after the run goes on in the background, with files of
    // the disk open: the disk is taken away only once it is done.
    ctx.state->scrub->wait_idle();
    return answer ? (*answer)[0] : Json();
  }

  // Its schedule's last hourly occurrence (half an hour ago) passed after
  // its last run: a run is missed.
  void make_missed(const std::string& id) {
    ASSERT_TRUE(ctx.state->update_config([&](AppConfig& cfg) -> Status {
      const std::int64_t now = platform::now_wall().seconds;
      for (auto& t : cfg.tasks) {
        if (t.id != id) continue;
        Schedule s;
        s.kind = ScheduleKind::IntervalHours;
        s.every_hours = 1;
        s.interval_start_at = rfc3339_local(platform::to_local({now - 3 * 3600 - 1800, 0}));
        t.schedule = s;
        t.last_run_at = t.saved_at = rfc3339_local(platform::to_local({now - 2 * 3600, 0}));
      }
      return {};
    }));
  }
};

TEST_F(TargetDisk, UnmountedOrRemovedMountPointIsRefusedAndNothingIsWritten) {
  attach("mnt");
  const std::string id = save(target());
  const Json first = run(id);
  ASSERT_TRUE(first["success"].get<bool>()) << first.dump();
  const BackupTask bound = stored(id);
  ASSERT_TRUE(bound.target_id);
  EXPECT_TRUE(fs::exists(box.path("disk/Backup/.vellum-target")));
  EXPECT_TRUE(fs::exists(box.path("disk/Backup/src/sub/b.txt")));

  // Unmounted: the empty mount point stays empty. (The tmpfs is still
  // mounted at box/disk, so the text says where the disk is.)
  detach("mnt");
  const std::string checked_at = "2026-12-01T10:00:00+08:00";
  ASSERT_TRUE(ctx.state->update_config([&](AppConfig& cfg) -> Status {
    cfg.tasks.front().last_verified_at = checked_at;
    return {};
  }));
  const std::string refusal = kTargetAbsentText + target() + kTargetMountedAtText + root + "/disk/Backup";
  const Json second = run(id);
  EXPECT_EQ(stored(id).last_verified_at, checked_at) << "a refused run knows nothing new of the backup's checks";
  EXPECT_FALSE(second["success"].get<bool>());
  EXPECT_EQ(second["errors"], Json::array({refusal}));
  EXPECT_EQ(entry_count(box.path("mnt")), 0u);
  auto preview = dispatch_command(ctx, "preview_task", Json{{"taskId", id}});
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), refusal);
  EXPECT_EQ(stored(id).last_result, LastResult::Failed);

  // The mount point removed, as desktop auto-mounting does: not made again.
  fs::remove(box.path("mnt"));
  const Json third = run(id);
  EXPECT_FALSE(third["success"].get<bool>());
  EXPECT_FALSE(fs::exists(box.path("mnt")));

  // The status the page and `list --json` show.
  auto status = dispatch_command(ctx, "target_status", Json::object());
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[0]["targetPresent"], false);
  EXPECT_EQ((*status)[0]["foundAt"], root + "/disk/Backup");
}

TEST_F(TargetDisk, SameDiskAtAnotherPathIsFoundReadAndTakenOverWithOneSave) {
  attach("mnt");
  const std::string id = save(target());
  ASSERT_TRUE(run(id)["success"].get<bool>());
  detach("mnt");
  attach("media/DISK");
  const std::string found = root + "/media/DISK/Backup";
  const Json refused = run(id);
  ASSERT_EQ(refused["errors"].size(), 1u);
  // Either mount of the disk is a right answer; the first found is named.
  EXPECT_TRUE(refused["errors"][0].get<std::string>().starts_with(kTargetAbsentText + target() + kTargetMountedAtText))
      << refused.dump();

  // Browsing reads the backup where the disk is now, and writes nothing there.
  const auto before = fs::last_write_time(box.path("disk/Backup"));
  auto points = dispatch_command(ctx, "list_versions", Json{{"taskId", id}});
  ASSERT_TRUE(points) << points.error();
  ASSERT_FALSE(points->empty());
  EXPECT_EQ((*points)[0]["files"], 2);
  EXPECT_EQ(fs::last_write_time(box.path("disk/Backup")), before);

  // "更新目标路径": the page saves the task with the new folder.
  const auto disk_id = stored(id).target_id;
  Json task = to_json(stored(id));
  task["targetDir"] = found;
  auto saved = dispatch_command(ctx, "save_task", Json{{"task", task}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(stored(id).target_dir, found);
  EXPECT_EQ(stored(id).target_id, disk_id);
  const Json after = run(id);
  EXPECT_TRUE(after["success"].get<bool>()) << after.dump();
}

// Every command that reads a backup, in both layouts (the target below the
// mount point, the target the mount point itself): with the disk mounted
// elsewhere checks are refused while browsing and restoring read it there;
// with the disk nowhere all are refused. Nothing is written on the bare
// mount point, no index is begun there.
TEST_F(TargetDisk, ReadingCommandsRefuseAnAbsentDiskAndReadItWhereItIsNow) {
  attach("mnt");
  struct Layout {
    std::string target;
    std::string found;  // where the disk's copy of the target is once mnt is left
    std::string id;
  };
  std::vector<Layout> layouts = {{target(), root + "/disk/Backup", {}}, {root + "/mnt", root + "/disk", {}}};
  for (auto& layout : layouts) {
    layout.id = save(layout.target);
    ASSERT_TRUE(run(layout.id)["success"].get<bool>()) << layout.target;
  }
  detach("mnt");

  const auto reading = [&](const std::string& id) {
    const fs::path restored = box.path("restored-" + id);
    return std::vector<std::pair<std::string, Result<Json>>>{
        {"verify", dispatch_command(ctx, "verify_backup", Json{{"taskId", id}})},
        {"repair", dispatch_command(ctx, "repair_backup", Json{{"taskId", id}, {"paths", Json::array({"src/a.txt"})}})},
        {"list", dispatch_command(ctx, "list_versions", Json{{"taskId", id}})},
        {"browse", dispatch_command(ctx, "browse_backup", Json{{"taskId", id}, {"path", ""}})},
        {"restore",
         dispatch_command(ctx, "restore",
                          Json{{"taskId", id}, {"paths", Json::array({""})}, {"destination", restored.string()}})},
    };
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.target);
    const auto verified_before = stored(layout.id).last_verified_at;
    for (const auto& [command, answer] : reading(layout.id)) {
      SCOPED_TRACE(command);
      if (command == "verify" || command == "repair") {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), kTargetAbsentText + layout.target + kTargetMountedAtText + layout.found);
      } else {
        ASSERT_TRUE(answer) << answer.error();
      }
    }
    EXPECT_EQ(stored(layout.id).last_verified_at, verified_before);
    EXPECT_TRUE(fs::exists(box.path("restored-" + layout.id + "/sub/b.txt")));
    auto browsed = dispatch_command(ctx, "browse_backup", Json{{"taskId", layout.id}, {"path", ""}});
    ASSERT_TRUE(browsed);
    EXPECT_EQ(browsed->size(), 2u) << browsed->dump();
  }
  EXPECT_EQ(entry_count(box.path("mnt")), 0u);

  // The disk nowhere: every one of them is refused, and nothing is made.
  detach("disk");
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.target);
    fs::remove_all(box.path("restored-" + layout.id));
    for (const auto& [command, answer] : reading(layout.id)) {
      SCOPED_TRACE(command);
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), kTargetAbsentText + layout.target);
    }
    EXPECT_FALSE(fs::exists(box.path("restored-" + layout.id)));
  }
  EXPECT_EQ(entry_count(box.path("mnt")), 0u);
}

// The source reached through another path (a bind mount, as a file system
// that folds case also gives one): still the same folder, still refused.
TEST_F(TargetDisk, ATargetInsideTheSourceByAnotherPathIsRefused) {
  fs::create_directories(box.path("alias"));
  ASSERT_EQ(::mount(box.path("src").c_str(), box.path("alias").c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  mounted.push_back(box.path("alias"));
  // Refused as the task is saved, and by a run of a task saved before that check.
  BackupTask t;
  t.name = "Docs";
  t.source = SourceSpec::from_path(root + "/src");
  t.target_dir = root + "/alias/Backup";
  auto saved = dispatch_command(ctx, "save_task", Json{{"task", to_json(t)}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "源路径和目标目录不能相同或互相包含");
  t.id = "older";
  ctx.state->config.lock().value()->tasks.push_back(t);
  auto preview = dispatch_command(ctx, "preview_task", Json{{"taskId", "older"}});
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), "源路径和目标目录不能相同或互相包含");
}

// Unmounts the disk's mount point lazily at the n-th time a run reaches a
// point of its copies, as a disk pulled out during the run.
struct DiskPuller {
  static inline std::string mount_point;
  static inline platform::FaultPoint at = platform::FaultPoint::CreateTemp;
  static inline std::atomic<int> left{0};
  static int hook(platform::FaultPoint point, const fs::path& /*path*/) {
    if (point == at && left.fetch_sub(1) == 1) (void)::umount2(mount_point.c_str(), MNT_DETACH);
    return 0;
  }
};

// The disk leaves during a run, in both layouts, right after the disk check
// (the first copy's temporary file) or after the last item: what the run
// writes lands on the disk itself through the folder checked, nothing on
// the bare mount point; the run fails with the refusal; no row is lost.
TEST_F(TargetDisk, ADiskLeavingDuringARunGetsEverythingAndTheMountPointNothing) {
  struct Case {
    const char* label;
    platform::FaultPoint at;
    int nth;
  };
  const Case moments[] = {{"right after the disk check", platform::FaultPoint::CreateTemp, 1},
                          {"after the last item", platform::FaultPoint::Rename, 2}};
  int round = 0;
  for (const bool at_mount_point : {false, true}) {
    for (const auto& moment : moments) {
      SCOPED_TRACE(std::string(moment.label) + (at_mount_point ? ", target at the mount point" : ""));
      const std::string where = "mnt" + std::to_string(round);
      const std::string in_disk = at_mount_point ? "" : "/Backup";
      attach(where);
      const std::string target_dir = root + "/" + where + in_disk;
      if (at_mount_point) fs::remove_all(box.path("disk/src"));
      const std::string id = save(target_dir);
      ASSERT_TRUE(run(id)["success"].get<bool>());
      box.write("src/new" + std::to_string(round) + ".txt", "new");
      box.write("src/sub/c" + std::to_string(round) + ".txt", "more");

      DiskPuller::mount_point = box.path(where).string();
      DiskPuller::at = moment.at;
      DiskPuller::left = moment.nth;
      platform::set_fault_hook(&DiskPuller::hook);
      const Json summary = run(id);
      platform::set_fault_hook(nullptr);
      std::erase(mounted, box.path(where));

      EXPECT_FALSE(summary["success"].get<bool>()) << summary.dump();
      const std::string refusal = kTargetAbsentText + target_dir;
      bool refused = false;
      for (const auto& e : summary["errors"]) refused |= e.get<std::string>().starts_with(refusal);
      EXPECT_TRUE(refused) << summary.dump();
      EXPECT_EQ(entry_count(box.path(where)), 0u);
      const std::string on_disk = "disk" + in_disk + "/src/";
      EXPECT_TRUE(fs::exists(box.path(on_disk + "new" + std::to_string(round) + ".txt")));

      // Back again: every file there, every row kept.
      attach(where);
      auto verified = dispatch_command(ctx, "verify_backup", Json{{"taskId", id}});
      ASSERT_TRUE(verified) << verified.error();
      EXPECT_EQ((*verified)["damaged"], Json::array());
      EXPECT_EQ((*verified)["missing"], Json::array()) << verified->dump();
      ASSERT_TRUE(run(id)["success"].get<bool>());
      detach(where);
      ++round;
    }
  }
}

TEST_F(TargetDisk, AnotherDiskAtTheSamePathIsRefused) {
  attach("mnt");
  const std::string id = save(target());
  ASSERT_TRUE(run(id)["success"].get<bool>());
  detach("mnt");
  ASSERT_EQ(::mount("vellum-other", box.path("mnt").c_str(), "tmpfs", 0, "size=96m"), 0) << std::strerror(errno);
  mounted.push_back(box.path("mnt"));
  fs::create_directory(box.path("mnt/Backup"));
  const Json refused = run(id);
  EXPECT_FALSE(refused["success"].get<bool>());
  EXPECT_TRUE(refused["errors"][0].get<std::string>().starts_with(kTargetAbsentText + target())) << refused.dump();
  auto verified = dispatch_command(ctx, "verify_backup", Json{{"taskId", id}});
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().starts_with(kTargetAbsentText + target())) << verified.error();
  // The other disk holds what it held: no marker, no backup, no index.
  EXPECT_EQ(entry_count(box.path("mnt")), 1u);
}

TEST_F(TargetDisk, ReadOnlyDiskPreviewsButTheRunFailsWithTheSystemText) {
  attach("mnt");
  const std::string id = save(target());
  ASSERT_TRUE(run(id)["success"].get<bool>());
  box.write("src/new.txt", "gamma");
  ASSERT_EQ(::mount(nullptr, box.path("mnt").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  auto preview = dispatch_command(ctx, "preview_task", Json{{"taskId", id}});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ((*preview)["createCount"], 1);
  const Json refused = run(id);
  EXPECT_FALSE(refused["success"].get<bool>());
  EXPECT_NE(refused.dump().find("(os error 30)"), std::string::npos) << refused.dump();
  EXPECT_FALSE(fs::exists(box.path("disk/Backup/src/new.txt")));
  // The read-only disk is still checked, its index read as it is.
  auto verified = dispatch_command(ctx, "verify_backup", Json{{"taskId", id}});
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ((*verified)["checked"], 2);
  EXPECT_EQ((*verified)["unindexed"], Json::array());
  EXPECT_EQ((*verified)["errors"], Json::array()) << verified->dump();
  EXPECT_FALSE(has_broken_index(box.path("disk/Backup")));

  // Without an index at all: checked against an empty one, nothing made.
  ASSERT_EQ(::mount(nullptr, box.path("mnt").c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr), 0)
      << std::strerror(errno);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(box.path("disk/Backup/.vellum-index.sqlite") += suffix);
  ASSERT_EQ(::mount(nullptr, box.path("mnt").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  auto unindexed = dispatch_command(ctx, "verify_backup", Json{{"taskId", id}});
  ASSERT_TRUE(unindexed) << unindexed.error();
  EXPECT_EQ((*unindexed)["unindexed"].size(), 2u) << unindexed->dump();
  EXPECT_EQ((*unindexed)["errors"], Json::array()) << unindexed->dump();
  EXPECT_FALSE(fs::exists(box.path("disk/Backup/.vellum-index.sqlite")));
}

// A full disk is a fault of the disk, not of its index: the index is kept
// with every row, whatever the check or run says about the space.
TEST_F(TargetDisk, AFullDiskNeverSetsTheIndexAside) {
  attach("mnt");
  const std::string id = save(target());
  ASSERT_TRUE(run(id)["success"].get<bool>());
  {
    std::ofstream fill(box.path("disk/filler"), std::ios::binary);
    const std::string block(1 << 20, 'f');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  for (int round = 0; round < 2; ++round) {
    auto verified = dispatch_command(ctx, "verify_backup", Json{{"taskId", id}});
    if (!verified) {
      EXPECT_NE(verified.error().find("(os error 28)"), std::string::npos) << verified.error();
    } else {
      EXPECT_EQ((*verified)["damaged"], Json::array()) << verified->dump();
    }
    EXPECT_FALSE(has_broken_index(box.path("disk/Backup")));
  }
  fs::remove(box.path("disk/filler"));
  auto verified = dispatch_command(ctx, "verify_backup", Json{{"taskId", id}});
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ((*verified)["unindexed"], Json::array()) << verified->dump();
}

TEST_F(TargetDisk, FirstRunOnTheSourceDiskSaysSo) {
  const std::string id = save(root + "/same");
  const Json summary = run(id);
  EXPECT_TRUE(summary["success"].get<bool>());
  EXPECT_EQ(summary["sameDisk"], true);
  attach("mnt");
  const std::string other = save(target());
  auto plan = dispatch_command(ctx, "preview_task", Json{{"taskId", other}});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ((*plan)["sameDisk"], false);
}

TEST_F(TargetDisk, ReminderWaitsForTheDiskAndComesOnceThroughAMountStorm) {
  attach("mnt");
  const std::string id = save(target());
  ASSERT_TRUE(run(id)["success"].get<bool>());
  make_missed(id);
  detach("mnt");
  // While the disk is away the reminder waits.
  EXPECT_TRUE(collect_due_tasks(*ctx.state, platform::now_wall(), Pass::CatchUp).empty());
  const std::size_t summaries_before = events->count("backup-summary");
  spawn_disk_watch(ctx);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the watch takes its first look
  for (int i = 0; i < 100; ++i) {
    attach("mnt");
    detach("mnt");
  }
  attach("mnt");
  ASSERT_TRUE(events->wait_for("schedule-due", 1)) << "no reminder after the disk came back";
  std::this_thread::sleep_for(std::chrono::seconds(3));  // room for a duplicate to show
  const auto dues = events->payloads("schedule-due");
  ASSERT_EQ(dues.size(), 1u);
  EXPECT_EQ(dues[0]["taskId"], id);
  EXPECT_EQ(dues[0]["missed"], true);
  EXPECT_EQ(events->count("backup-summary"), summaries_before);  // asked, not run
}

TEST_F(TargetDisk, RunWhenConnectedRunsOnceWhenTheDiskArrives) {
  attach("mnt");
  const std::string id = save(target(), true);
  ASSERT_TRUE(run(id)["success"].get<bool>());
  make_missed(id);
  box.write("src/while-away.txt", "delta");
  detach("mnt");
  spawn_disk_watch(ctx);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t summaries_before = events->count("backup-summary");
  attach("mnt");
  ASSERT_TRUE(events->wait_for("backup-summary", summaries_before + 1)) << "the connected disk was not backed up to";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(events->count("backup-summary"), summaries_before + 1);
  EXPECT_EQ(events->count("schedule-due"), 0u);
  EXPECT_TRUE(fs::exists(box.path("disk/Backup/src/while-away.txt")));
}

// Without a schedule nothing is ever due: each connection is the reason to run.
TEST_F(TargetDisk, RunWhenConnectedWithoutAScheduleRunsAtEachConnection) {
  attach("mnt");
  const std::string id = save(target(), true);
  ASSERT_TRUE(run(id)["success"].get<bool>());
  ASSERT_FALSE(stored(id).schedule);
  detach("mnt");
  spawn_disk_watch(ctx);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the watch's first look, as above
  for (int connection = 1; connection <= 2; ++connection) {
    const std::size_t before = events->count("backup-summary");
    const std::string file = "src/while-away-" + std::to_string(connection) + ".txt";
    box.write(file, "delta");
    attach("mnt");
    const std::size_t scrubs = events->count("scrub-summary");
    ASSERT_TRUE(events->wait_for("backup-summary", before + 1)) << "connection " << connection;
    EXPECT_TRUE(fs::exists(box.path("disk/Backup/" + file)));
    ASSERT_TRUE(events->wait_for("scrub-summary", scrubs + 1)) << "connection " << connection;
    // Gone again once the watch has seen it go.
    const std::size_t changes = events->count("targets-changed");
    detach("mnt");
    ASSERT_TRUE(events->wait_for("targets-changed", changes + 1));
  }
  EXPECT_EQ(events->count("schedule-due"), 0u);
}

}  // namespace
}  // namespace vellum
