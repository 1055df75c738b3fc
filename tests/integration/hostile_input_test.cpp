// Input and disks that work against the program: deep JSON, NUL bytes in
// paths, saves that fail, logs that cannot be written, a full data disk.
// Each drives a private copy of the real executable over --stdio.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/codec.h"
#include "store/json.h"
#include "store/model.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/tasks.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::Sandbox;

// Each test runs its own copy of the executable under "app", whose data folder is the "app/data"
// created beside it; the source folder holds one file and the target starts empty.
class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sb.path("app/data"));
    fs::copy_file(VELLUM_EXE, exe());
    sb.write("src/Docs/a.txt", "a");
    sb.mkdir("dst");
  }

  // The copy keeps the built executable's file name.
  fs::path exe() const { return sb.path("app") / fs::path(VELLUM_EXE).filename(); }

  BackupTask task(const std::string& name) const { return test::sandbox_task(sb, "", name, "src/Docs"); }

  // Written before a child starts, so the child finds these tasks when it loads its config.
  void write_config(const std::vector<BackupTask>& tasks) const {
    AppConfig cfg{default_settings(), tasks};
    sb.write("app/data/config.json", dump_pretty(to_json(cfg)));
  }

  // Sends one request and returns the first parsed line without an "event" key. Events are
  // skipped, and unparseable lines are reported but skipped too. If the child's output ends, the
  // failure is recorded and a null Json is returned.
  static Json call(ChildProcess& child, const Json& request) {
    child.write_line(dump_line(request));
    for (;;) {
      auto line = child.read_line();
      EXPECT_TRUE(line) << "no answer to " << dump_line(request);
      if (!line) return Json();
      auto j = parse_json(*line);
      EXPECT_TRUE(j) << *line;
      if (j && !j->contains("event")) return *j;
    }
  }

  // Every request made here has id 1, and answers are not matched by id, so requests must go one
  // at a time, each waiting for its answer.
  static Json call(ChildProcess& child, const char* cmd, Json args = Json::object()) {
    return call(child, Json{{"id", 1}, {"cmd", cmd}, {"args", std::move(args)}});
  }

  // The error_code overload turns a missing folder into an empty list instead of an exception.
  static std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
  }

  Sandbox sb;
};

TEST_F(HostileInput, DeeplyNestedJsonIsRefusedAndTheProgramGoesOn) {
  ChildProcess child(exe(), {"--stdio"});
  // Both depths are over the 256-level limit; 100000 also checks that the program is not ended by
  // very deep input.
  for (const std::size_t depth : {std::size_t{300}, std::size_t{100000}}) {
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    child.write_line(R"({"id":7,"cmd":"save_task","args":{"task":)" + nested + "}}");
    auto line = child.read_line();
    ASSERT_TRUE(line) << "the program ended on " << depth << " levels";
    // The id is null because the request is refused as a whole before its id is read.
    EXPECT_EQ(*line, R"({"id":null,"error":"invalid request: JSON nested deeper than 256 levels"})");
  }
  // Nesting a record could really have is fine.
  const std::string shallow = std::string(200, '[') + std::string(200, ']');
  // 200 levels is under the limit, so an argument the command ignores is accepted.
  Json r = call(child, Json{{"id", 8}, {"cmd", "get_config"}, {"args", {{"unused", *parse_json(shallow)}}}});
  EXPECT_TRUE(r.contains("ok")) << dump_line(r);
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(HostileInput, PathsWithANulCharacterAreRefusedWhereTheyComeIn) {
  ChildProcess child(exe(), {"--stdio"});
  BackupTask in_source = task("a");
  // The explicit length keeps the bytes after the NUL: "\0/etc" is five characters, not an empty
  // string.
  in_source.source.path += std::string("\0/etc", 5);
  BackupTask in_target = task("b");
  in_target.target_dir += std::string("\0x", 2);
  for (const auto& t : {in_source, in_target}) {
    EXPECT_EQ(call(child, "save_task", {{"task", to_json(t)}})["error"], kPathHasNul);
    EXPECT_EQ(call(child, "preview_task_object", {{"task", to_json(t)}})["error"], kPathHasNul);
  }
  const std::string log = (sb.path("app/data/logs") / "x.log").string() + std::string("\0.txt", 5);
  EXPECT_EQ(call(child, "read_log", {{"path", log}})["error"], kPathHasNul);
  // Neither refused task was stored, so the task list stays empty.
  EXPECT_EQ(call(child, "get_config")["ok"]["tasks"], Json::array());
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(HostileInput, AFailedSaveChangesNeitherMemoryNorFile) {
  BackupTask kept = task("kept");
  kept.id = "t1";
  write_config({kept});
  const std::string before = test::read_text(sb.path("app/data/config.json"));
  ChildProcess child(exe(), {"--stdio"});
  ASSERT_EQ(call(child, "get_config")["ok"]["tasks"].size(), 1U);
  // A folder in the file's place: the save's final rename is refused.
  fs::remove(sb.path("app/data/config.json"));
  sb.write("app/data/config.json/blocker", "");
  for (const auto& [cmd, args] : std::vector<std::pair<const char*, Json>>{
           {"delete_task", {{"taskId", "t1"}}},
           {"save_task", {{"task", to_json(task("new"))}}},
           {"set_onboarding_done", Json::object()},
       }) {
    const Json r = call(child, cmd, args);
    EXPECT_TRUE(r.contains("error")) << cmd << ": " << dump_line(r);
  }
  // Each of the three failed edits left the in-memory config as it was.
  const Json cfg = call(child, "get_config")["ok"];
  ASSERT_EQ(cfg["tasks"].size(), 1U);
  EXPECT_EQ(cfg["tasks"][0]["id"], "t1");
  EXPECT_EQ(cfg["settings"]["onboardingDone"], false);

  // Once saves work again, the next one writes only what was accepted.
  fs::remove_all(sb.path("app/data/config.json"));
  EXPECT_TRUE(call(child, "accept_mirror_warning")["ok"].is_null());
  // The file holds the one original task and onboardingDone false, so the refused
  // set_onboarding_done did not reach this save; only the accepted mirror warning flag is new.
  const Json saved = *parse_json(test::read_text(sb.path("app/data/config.json")));
  EXPECT_EQ(saved["tasks"].size(), 1U);
  EXPECT_EQ(saved["settings"]["onboardingDone"], false);
  EXPECT_EQ(saved["settings"]["mirrorWarningAccepted"], true);
  EXPECT_NE(before, dump_pretty(saved));
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(HostileInput, RunLogsFitTheFileSystemOrSayWhyNot) {
  // A 300-byte task name goes into the log file name.
  BackupTask long_name = task(std::string(300, 'n'));
  long_name.id = "long";
  write_config({long_name});
  ChildProcess child(exe(), {"--stdio"});
  Json summary = call(child, "run_tasks", {{"taskIds", {"long"}}})["ok"][0];
  ASSERT_TRUE(summary["logPath"].is_string()) << dump_line(summary);
  const fs::path log = summary["logPath"].get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(log));
  // The log name is cut to 255 bytes, the usual file name limit.
  EXPECT_EQ(log.filename().string().size(), 255U);
  EXPECT_TRUE(summary["errors"].empty()) << dump_line(summary);

  // A logs folder that cannot be written to: the summary says so and no
  // empty log is left to be listed.
  fs::remove_all(sb.path("app/data/logs"));
  // A plain file where the logs folder should be makes creating the log fail.
  sb.write("app/data/logs", "a file where the logs folder goes");
  summary = call(child, "run_tasks", {{"taskIds", {"long"}}})["ok"][0];
  // No log path is reported, and there is exactly one error that gives the reason.
  EXPECT_TRUE(summary["logPath"].is_null());
  ASSERT_EQ(summary["errors"].size(), 1U) << dump_line(summary);
#ifndef _WIN32  // the Linux system error text; Windows words it its own way
  EXPECT_EQ(summary["errors"][0], "运行日志写入失败: Not a directory (os error 20)");
#else
  EXPECT_TRUE(summary["errors"][0].get<std::string>().starts_with("运行日志写入失败: ")) << summary["errors"][0];
#endif
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}

#ifndef _WIN32  // a small mounted file system stands for the full disk
// A data folder on a full disk stays the data folder: its tasks stay in
// view and saves report the disk's error instead of going elsewhere.
TEST_F(HostileInput, AFullDataDiskKeepsItsFolderAndReportsSaveErrors) {
  const fs::path data = sb.path("app/data");
  // A 256 KiB tmpfs is mounted over the data folder. Without root, or where mounting is refused,
  // the test is skipped.
  if (::geteuid() != 0 || ::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "mounting a small file system needs root and a mount namespace that allows it";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{data};
  BackupTask kept = task("kept");
  kept.id = "t1";
  // The config is written while there is still room, before the disk is filled.
  write_config({kept});
  {
    std::ofstream filler(data / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Blocks are written until a write or flush fails, which leaves no free space on the small
    // file system.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  // XDG_DATA_HOME points into the sandbox so the check at the end can see whether another data
  // folder was made.
  ChildProcess child(exe(), {"--stdio"}, {{"XDG_DATA_HOME", sb.path("xdg").string()}});
  // The full disk is still reported as the data folder, and its task is still loaded.
  EXPECT_EQ(call(child, "get_data_dir")["ok"], data.string());
  EXPECT_EQ(call(child, "get_config")["ok"]["tasks"].size(), 1U);
  const Json r = call(child, "save_task", {{"task", to_json(test::sandbox_task(sb, "", "new", "src/Docs", "dst2"))}});
  ASSERT_TRUE(r.contains("error")) << dump_line(r);
  // The save error passes on the system's "No space left on device" text.
  EXPECT_NE(r["error"].get<std::string>().find("No space left on device"), std::string::npos) << r["error"];
  EXPECT_EQ(call(child, "get_config")["ok"]["tasks"].size(), 1U);
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
  // No other data folder was created under XDG_DATA_HOME.
  EXPECT_FALSE(fs::exists(sb.path("xdg/Vellum Backup")));
}
#endif

}  // namespace
}  // namespace vellum
