// Kept versions and the deletion guard, through the real executable: what a
// run overwrites or deletes is moved aside, and a mirror run that would
// delete much of its backup waits for a yes.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "backup/versions/versions.h"
#include "platform/clock.h"
#include "store/codec.h"
#include "store/json.h"
#include "store/model.h"
#include "support/child_process.h"
#include "support/file_times.h"
#include "support/sandbox.h"
#include "support/tasks.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::read_text;
using test::Sandbox;

// Fixture that runs the copied executable in --stdio mode. A single child is created on the first
// call and reused, so settings saved through commands apply to the runs that follow in that child.
class SafetyNet : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sb.path("app/data"));
    fs::copy_file(VELLUM_EXE, exe());
  }

  fs::path exe() const { return sb.path("app") / fs::path(VELLUM_EXE).filename(); }

  // The id doubles as the task's name. The default source src/Docs and target dst put the backup
  // at dst/Docs.
  BackupTask task(const std::string& id, BackupMode mode, const std::string& source = "src/Docs",
                  const std::string& target = "dst") const {
    BackupTask t = test::sandbox_task(sb, id, id, source, target);
    t.mode = mode;
    return t;
  }

  // Global excludes are cleared so no default pattern hides a test file. Only the tasks given are
  // written.
  void configure(const std::vector<BackupTask>& tasks, AppSettings settings = default_settings()) const {
    settings.global_excludes.clear();
    sb.write("app/data/config.json", dump_pretty(to_json(AppConfig{settings, tasks})));
  }

  // Every request uses id 1. The first line without an "event" key is taken as the answer, and
  // events and unparsable lines are skipped. A 60 s silence fails the test and returns an empty
  // Json.
  Json call(const char* cmd, Json args = Json::object()) {
    if (!child) child = std::make_unique<ChildProcess>(exe(), std::vector<std::string>{"--stdio"});
    child->write_line(dump_line(Json{{"id", 1}, {"cmd", cmd}, {"args", std::move(args)}}));
    for (;;) {
      auto line = child->read_line(60s);
      EXPECT_TRUE(line) << "no answer to " << cmd;
      if (!line) return Json();
      auto j = parse_json(*line);
      if (j && !j->contains("event")) return *j;
    }
  }

  // Runs a single task. extra may add run options such as allowDeletions. Returns the first entry
  // of the "ok" array, the task's summary.
  Json run(const std::string& id, Json extra = Json::object()) {
    extra["taskIds"] = {id};
    return call("run_tasks", std::move(extra))["ok"][0];
  }

  // The one version folder of a backup, as <target>/.vellum-versions/<root>/<stamp>.
  std::vector<fs::path> version_folders(const std::string& root = "Docs") const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sb.path("dst/.vellum-versions/" + root), ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // ASSERT_TRUE inside a void helper only leaves the helper. The enclosing test goes on after a
  // failure.
  static void set_mtime(const fs::path& p, std::int64_t seconds) { ASSERT_TRUE(test::set_mtime(p, seconds)); }

  Sandbox sb;
  // Null until the first call; reset to end the process early.
  std::unique_ptr<ChildProcess> child;
};

TEST_F(SafetyNet, UpdatesAndDeletionsKeepTheOldBytesAndTime) {
  sb.write("src/Docs/a.txt", "old a");
  sb.write("src/Docs/sub/b.txt", "old b");
  // An old modification time on the source lets the test check that the kept copy carries this
  // time, not the time it was moved aside.
  set_mtime(sb.path("src/Docs/a.txt"), 1'600'000'000);
  configure({task("m", BackupMode::Mirror)});
  ASSERT_TRUE(run("m")["success"]);
  EXPECT_TRUE(version_folders().empty()) << "a first backup replaces nothing";

  sb.write("src/Docs/a.txt", "new content of a");
  // Removing sub makes the mirror run delete dst/Docs/sub, which must end up in the same version
  // folder as the replaced a.txt.
  fs::remove_all(sb.path("src/Docs/sub"));
  const Json s = run("m");
  EXPECT_TRUE(s["success"]) << dump_line(s);
  EXPECT_EQ(read_text(sb.path("dst/Docs/a.txt")), "new content of a");
  EXPECT_FALSE(fs::exists(sb.path("dst/Docs/sub")));
  const auto versions = version_folders();
  ASSERT_EQ(versions.size(), 1U);
  // The folder name must be a date stamp: 8 digits, an underscore, then 6 digits.
  EXPECT_TRUE(std::regex_match(versions[0].filename().string(), std::regex(R"(\d{8}_\d{6})")));
  EXPECT_EQ(read_text(versions[0] / "a.txt"), "old a");
  const auto kept_time = test::mtime_of(versions[0] / "a.txt");
  ASSERT_TRUE(kept_time);
  EXPECT_EQ(kept_time->seconds, 1'600'000'000);
  // A deleted file is kept under its path relative to the backup root.
  EXPECT_EQ(read_text(versions[0] / "sub/b.txt"), "old b");

  // The versions are never part of a backup: an unchanged run plans nothing.
  const Json plan = call("preview_task", {{"taskId", "m"}})["ok"];
  EXPECT_EQ(plan["items"].size(), 0U) << dump_line(plan);
  // "old a" and "old b" are 5 bytes each, so 10 bytes are reported as held in versions.
  EXPECT_EQ(plan["versionsBytes"], 10);
}

TEST_F(SafetyNet, RetentionRemovesVersionsOlderThanTheKeptDays) {
  sb.write("src/Docs/a.txt", "a");
  AppSettings settings = default_settings();
  // Keep versions for 30 days. The fake folders below sit at 40, 31 and 29 days old.
  settings.version_days = 30;
  configure({task("i", BackupMode::Incremental)}, settings);
  // Builds a folder name for a time that many days back, in local time and the version folder
  // format. 31 days ago is then past the limit and 29 days is not.
  const auto stamp_days_ago = [](int days) {
    const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return std::string(buf);
  };
  const std::string old1 = stamp_days_ago(40), old2 = stamp_days_ago(31), young = stamp_days_ago(29);
  for (const auto& s : {old1, old2, young}) sb.write("dst/.vellum-versions/Docs/" + s + "/x.txt", s);
  // A folder whose name is not a stamp must be left alone by retention.
  sb.write("dst/.vellum-versions/Docs/not-a-stamp/x.txt", "kept");
  ASSERT_TRUE(run("i")["success"]);
  EXPECT_FALSE(fs::exists(sb.path("dst/.vellum-versions/Docs/" + old1)));
  EXPECT_FALSE(fs::exists(sb.path("dst/.vellum-versions/Docs/" + old2)));
  EXPECT_TRUE(fs::exists(sb.path("dst/.vellum-versions/Docs/" + young)));
  EXPECT_TRUE(fs::exists(sb.path("dst/.vellum-versions/Docs/not-a-stamp/x.txt")));

  // A version past versionDays goes even when it is the path's only one.
  fs::remove_all(sb.path("dst/.vellum-versions/Docs/" + young));
  // old1 is recreated holding "only one" (8 bytes), which the summary must report as the thinned
  // bytes.
  sb.write("dst/.vellum-versions/Docs/" + old1 + "/x.txt", "only one");
  const Json s = run("i");
  ASSERT_TRUE(s["success"]);
  EXPECT_FALSE(fs::exists(sb.path("dst/.vellum-versions/Docs/" + old1)));
  EXPECT_EQ(s["versionsThinned"], 1);
  EXPECT_EQ(s["versionsThinnedBytes"], 8);
}

TEST_F(SafetyNet, APinnedVersionOutlivesItsDaysAndKeptVersionsOffTouchNothing) {
  sb.write("src/Docs/a.txt", "a");
  configure({task("i", BackupMode::Incremental)});
  ASSERT_TRUE(run("i")["success"]);
  // A stamp 40 days old, built with the same version_stamp function as the program, so the name is
  // in its format.
  const std::string old = version_stamp({platform::now_wall().seconds - 40 * 86400, 0});
  const fs::path kept = sb.path("dst/.vellum-versions/Docs/" + old + "/x.txt");
  sb.write("dst/.vellum-versions/Docs/" + old + "/x.txt", "old x");
  const auto pin = [&](const std::string& stamp, bool on) {
    return call("pin_version", {{"taskId", "i"}, {"stamp", stamp}, {"pinned", on}});
  };

  EXPECT_EQ(pin(old, true), Json({{"id", 1}, {"ok", nullptr}}));
  const Json points = call("list_versions", {{"taskId", "i"}})["ok"];
  // Two restore points. The hand-made old stamp comes second and is the one marked pinned.
  ASSERT_EQ(points.size(), 2U) << dump_line(points);
  EXPECT_EQ(points[0]["pinned"], false);
  EXPECT_EQ(points[1]["version"], old);
  EXPECT_EQ(points[1]["pinned"], true);
  ASSERT_TRUE(run("i")["success"]);
  EXPECT_TRUE(fs::exists(kept)) << "pinned, it is never aged out";
  // A well-formed stamp with no folder, a path-like value and a non-stamp are all refused with the
  // same message.
  for (const char* bad : {"20200101_000000", "../Docs", "x"}) {
    const Json refused = pin(bad, true);
    EXPECT_EQ(refused["error"], "恢复点不存在") << bad;
  }

  // Unpinned with kept versions off: nothing thins or ages, the folder stays.
  EXPECT_TRUE(pin(old, false).contains("ok"));
  AppSettings off = default_settings();
  // Saved through the running child, so the next run uses it without a restart.
  off.keep_versions = false;
  ASSERT_TRUE(call("save_settings", {{"settings", to_json(off)}}).contains("ok"));
  sb.write("src/Docs/a.txt", "changed");
  Json s = run("i");
  ASSERT_TRUE(s["success"]);
  // With kept versions off, even the unpinned 40-day-old folder is neither thinned nor aged out.
  EXPECT_EQ(s["versionsThinned"], 0);
  EXPECT_TRUE(fs::exists(kept));
  // Back on default settings, the next run removes the whole expired stamp folder, not just its
  // file.
  ASSERT_TRUE(call("save_settings", {{"settings", to_json(default_settings())}}).contains("ok"));
  s = run("i");
  EXPECT_EQ(s["versionsThinned"], 1);
  EXPECT_FALSE(fs::exists(kept.parent_path()));
}

TEST_F(SafetyNet, AVersionsFolderThatCannotBeMadeDeletesNothing) {
  sb.write("src/Docs/a.txt", "a");
  sb.write("src/Docs/b.txt", "b");
  configure({task("m", BackupMode::Mirror)});
  ASSERT_TRUE(run("m")["success"]);
  // A regular file where the versions folder must go makes creating that folder fail.
  sb.write("dst/.vellum-versions", "a file where the versions folder goes");
  sb.write("src/Docs/a.txt", "changed a");
  fs::remove(sb.path("src/Docs/b.txt"));
  const Json s = run("m");
  // If the old bytes cannot be kept, neither the update of a.txt nor the deletion of b.txt may
  // happen. The summary reports failure with a message about keeping old versions.
  EXPECT_FALSE(s["success"]);
  EXPECT_EQ(s["deleted"], 0);
  EXPECT_EQ(read_text(sb.path("dst/Docs/a.txt")), "a");
  EXPECT_EQ(read_text(sb.path("dst/Docs/b.txt")), "b");
  ASSERT_FALSE(s["errors"].empty());
  EXPECT_TRUE(s["errors"][0].get<std::string>().find("保留旧版本失败") != std::string::npos) << dump_line(s);
}

TEST_F(SafetyNet, TheGuardHoldsBackMassDeletionsUntilAllowed) {
  constexpr int kFiles = 60;
  for (int i = 0; i < kFiles; ++i) sb.write("src/Docs/f" + std::to_string(i), "x");
  configure({task("m", BackupMode::Mirror)});
  ASSERT_TRUE(run("m")["success"]);

  struct Case {
    int remove;  // files removed from the source before the run
    bool trips;
  };
  // 60 backup entries: half of them may go, one more may not.
  for (const auto& c : {Case{30, false}, Case{31, true}}) {
    for (int i = 0; i < kFiles; ++i) sb.write("src/Docs/f" + std::to_string(i), "x");
    ASSERT_TRUE(run("m", {{"allowDeletions", {"m"}}})["success"]);
    // 30 of 60 is exactly 50%, within the limit. 31 of 60 is 51.67%, reported as 51, which is over
    // the limit of 50.
    for (int i = 0; i < c.remove; ++i) fs::remove(sb.path("src/Docs/f" + std::to_string(i)));
    const Json plan = call("preview_task", {{"taskId", "m"}})["ok"];
    EXPECT_EQ(plan["deletionGuard"].is_object(), c.trips) << c.remove << ": " << dump_line(plan["deletionGuard"]);
    const Json s = run("m");
    EXPECT_EQ(s["deletionGuard"].is_object(), c.trips) << c.remove;
    // A tripped guard deletes nothing. Otherwise every removed file is deleted.
    EXPECT_EQ(s["deleted"], c.trips ? 0 : c.remove);
    if (c.trips) {
      EXPECT_EQ(s["deletionGuard"],
                (Json{{"deletions", 31}, {"backupEntries", 60}, {"percent", 51}, {"limitPercent", 50}}));
      EXPECT_FALSE(s["success"]);
      // The 31 held-back deletions count as skipped, and the run ends as partial, not failed.
      EXPECT_EQ(s["skipped"], 31);
      ASSERT_EQ(s["errors"].size(), 1U);
      EXPECT_TRUE(s["errors"][0].get<std::string>().starts_with("删除保护已触发")) << s["errors"][0];
      EXPECT_TRUE(fs::exists(sb.path("dst/Docs/f0")));
      const Json cfg = call("get_config")["ok"];
      EXPECT_EQ(cfg["tasks"][0]["lastResult"], "partial");
      // Allowed once: the deletions happen, into the version folder.
      const Json allowed = run("m", {{"allowDeletions", {"m"}}});
      EXPECT_TRUE(allowed["success"]) << dump_line(allowed);
      EXPECT_EQ(allowed["deleted"], 31);
      EXPECT_FALSE(fs::exists(sb.path("dst/Docs/f0")));
    }
  }

  // An emptied source trips it at any count; with the setting at 0 it is off.
  for (const auto& e : fs::directory_iterator(sb.path("src/Docs"))) fs::remove(e.path());
  EXPECT_TRUE(run("m")["deletionGuard"].is_object());
  AppSettings off = default_settings();
  // A limit of 0 turns the guard off. The run then deletes everything and succeeds.
  off.delete_guard_percent = 0;
  ASSERT_TRUE(call("save_settings", {{"settings", to_json(off)}})["ok"].is_null());
  const Json s = run("m");
  EXPECT_TRUE(s["deletionGuard"].is_null());
  EXPECT_TRUE(s["success"]);
  EXPECT_TRUE(fs::is_empty(sb.path("dst/Docs")));
}

TEST_F(SafetyNet, VersionsCountAsTheirTasksBackup) {
  sb.mkdir("src/Docs");
  sb.mkdir("src/Other");
  // The source folder name ".vellum-versions" is reserved; saving a task with it must be refused.
  sb.mkdir("src/.vellum-versions");
  const auto save = [&](const BackupTask& t) { return call("save_task", {{"task", to_json(t)}}); };
  ASSERT_TRUE(save(task("a", BackupMode::Mirror)).contains("ok"));
  // Writing into the first task's versions folder is writing into its backup.
  const Json into = save(task("b", BackupMode::Mirror, "src/Other", "dst/.vellum-versions/Docs"));
  EXPECT_EQ(into["error"], "任务「b」和「a」的目标备份目录重叠，请分别选择不同的目标目录") << dump_line(into);
  // Task c shares target dst with a. Its backup lands at dst/Other, apart from dst/Docs, so it is
  // accepted.
  EXPECT_TRUE(save(task("c", BackupMode::Mirror, "src/Other")).contains("ok")) << "sharing a target is fine";
  EXPECT_EQ(save(task("d", BackupMode::Mirror, "src/.vellum-versions", "dst2"))["error"],
            "源文件夹不能命名为 .vellum-versions：该名称保留给旧版本文件夹");
}

// A run killed at any moment while it updates and deletes with versions
// kept: every path then holds its old or new content, at its name or in the
// version folder, and the next run completes.
TEST_F(SafetyNet, KilledRunsLoseNoContent) {
  // Forty files of 20000 'o' bytes form the old content.
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) sb.write("src/Docs/f" + std::to_string(i), std::string(20000, 'o'));
  AppSettings settings = default_settings();
  // The guard is turned off so it plays no part in any round.
  settings.delete_guard_percent = 0;
  configure({task("m", BackupMode::Mirror)}, settings);
  ASSERT_TRUE(run("m")["success"]);
  // The idle stdio child is ended. Each round below runs its own process.
  child.reset();
  // Even-numbered files are rewritten to 30000 'n' bytes. Files 1, 5, 9, … 37 are removed, 10 in
  // all.
  for (int i = 0; i < kFiles; i += 2) sb.write("src/Docs/f" + std::to_string(i), std::string(30000, 'n'));
  for (int i = 1; i < kFiles; i += 4) fs::remove(sb.path("src/Docs/f" + std::to_string(i)));

  for (int round = 0; round < 10; ++round) {
    {
      ChildProcess killed(exe(), {"--stdio"});
      killed.write_line(R"({"id":1,"cmd":"run_tasks","args":{"taskIds":["m"]}})");
      // Kill delays grow from 2 ms by 3 ms a round, up to 29 ms, so the kills land at different
      // stages of the run.
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + round * 3));
      killed.terminate();
      killed.wait();
    }
    // Every copy of each file, at its name or in any version folder, is gathered. At least one
    // must exist. Each must be wholly old or, for a rewritten file, wholly new.
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      std::vector<std::string> seen;
      if (fs::exists(sb.path("dst/Docs/" + name))) seen.push_back(read_text(sb.path("dst/Docs/" + name)));
      for (const auto& v : version_folders()) {
        if (fs::exists(v / name)) seen.push_back(read_text(v / name));
      }
      const bool updated = i % 2 == 0;
      ASSERT_FALSE(seen.empty()) << name << " is gone in round " << round;
      for (const auto& content : seen) {
        EXPECT_TRUE(content == std::string(20000, 'o') || (updated && content == std::string(30000, 'n')))
            << name << " holds " << content.size() << " mixed bytes in round " << round;
      }
    }
  }
  // A final uninterrupted run must complete what the killed runs left.
  const Json s = run("m");
  EXPECT_TRUE(s["success"]) << dump_line(s);
  for (int i = 0; i < kFiles; i += 2)
    EXPECT_EQ(read_text(sb.path("dst/Docs/f" + std::to_string(i))), std::string(30000, 'n'));
  for (int i = 1; i < kFiles; i += 4) EXPECT_FALSE(fs::exists(sb.path("dst/Docs/f" + std::to_string(i))));
}

}  // namespace
}  // namespace vellum

#ifndef _WIN32  // a mounted 256 MiB file system stands for the full disk
namespace vellum {
namespace {

// Old versions give way on a full backup disk, through the real executable:
// the preview says so, the run's summary and log tell what went.
TEST_F(SafetyNet, AFullDiskMakesRoomFromOldVersionsAndTheRunAndLogSaySo) {
  // Mounting needs root and a mount namespace that permits it. Otherwise the test is skipped.
  fs::create_directories(sb.path("dst"));
  if (::geteuid() != 0 || ::mount("tmpfs", sb.path("dst").c_str(), "tmpfs", 0, "size=256m") != 0) {
    GTEST_SKIP() << "mounting a 256 MiB file system needs root and a mount namespace that allows it";
  }
  // Detaches the tmpfs when the test leaves the scope, including on failed assertions.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{sb.path("dst")};
  configure({task("i", BackupMode::Incremental)});
  // Writes four 10 MiB files filled with 'a' + round, with one 'x' at offset f so no two files
  // match. The mtime moves 100 s a round so the incremental run sees a change.
  const auto replace = [&](int round) {
    for (int f = 0; f < 4; ++f) {
      const fs::path p = sb.path("src/Docs/f" + std::to_string(f) + ".bin");
      fs::create_directories(p.parent_path());
      std::string bytes(10 << 20, static_cast<char>('a' + round));
      bytes[f] = 'x';
      sb.write("src/Docs/f" + std::to_string(f) + ".bin", bytes);
      set_mtime(p, 1'600'000'000 + round * 100);
    }
  };
  // Round 1 creates the files. Rounds 2 to 4 each move four 10 MiB files aside, giving three
  // version folders and 120 MiB of versions beside 40 MiB of live files.
  for (int round = 1; round <= 4; ++round) {
    replace(round);
    const Json s = run("i");
    ASSERT_TRUE(s["success"]) << dump_line(s);
    EXPECT_EQ(s["versionsRemoved"], 0);
  }
  const auto before = version_folders();
  ASSERT_EQ(before.size(), 3U);

  replace(5);
  const Json plan = call("preview_task", {{"taskId", "i"}})["ok"];
  // Less than 104 MiB free (40 + 64 MiB) before round 5's 40 MiB is copied.
  EXPECT_LT(plan["targetFreeBytes"].get<std::uint64_t>(), (40ULL + 64) << 20) << dump_line(plan);
  // Every kept version may give way now, the newest too; one file is enough.
  EXPECT_EQ(plan["reclaimableBytes"], 120ULL << 20);
  EXPECT_TRUE(plan["spaceOk"]);
  // The plan removes a single 10 MiB file, and no file's last copy.
  EXPECT_EQ(plan["reclaimPlan"],
            Json({{"files", 1}, {"bytes", 10ULL << 20}, {"lastCopies", 0}, {"lastCopiesBytes", 0}}));

  const Json s = run("i");
  ASSERT_TRUE(s["success"]) << dump_line(s);
  EXPECT_EQ(s["versionFilesRemoved"], 1);
  EXPECT_EQ(s["lastCopiesRemoved"], 0);
  // Only f0.bin leaves the oldest folder, so the folder remains. Round 5 adds a fourth folder.
  EXPECT_EQ(s["versionsRemoved"], 0) << "the oldest folder still holds three files";
  EXPECT_EQ(s["versionsRemovedBytes"], 10ULL << 20);
  EXPECT_EQ(s["errors"], Json::array());
  const auto after = version_folders();
  ASSERT_EQ(after.size(), 4U);
  EXPECT_FALSE(fs::exists(before[0] / "f0.bin"));
  EXPECT_TRUE(fs::exists(before[0] / "f1.bin"));
  const std::string log = read_text(s["logPath"].get<std::string>());
  // The log names each file removed to make room on its own line.
  EXPECT_NE(log.find("\n为腾出空间删除旧版本: " + (before[0] / "f0.bin").string() + "\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace vellum
#endif
