// The command line through the real executable: a copy of it in a private
// folder, so that its data folder ("data" beside the copy) belongs to the
// test.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <variant>

#include "app/commands/command_table.h"
#include "app/ipc/owner.h"
#include "backup/versions/versions.h"
#include "platform/file_copy.h"
#include "platform/path_text.h"
#include "store/codec.h"
#include "store/config_store.h"
#include "store/json.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/tasks.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::read_text;
using test::Sandbox;
using test::write_random;

struct Outcome {
  int code = -1;
  std::string output;  // standard output and error together
};

class CliTest : public ::testing::Test {
 protected:
  // Three incremental tasks. Good copies cleanly, Mixed has one item that cannot be copied, and
  // Gone's source folder is never created, so its run fails.
  void SetUp() override {
    fs::create_directories(sb.path("app/data"));
    fs::copy_file(VELLUM_EXE, exe());
    sb.write("src/Good/a.txt", "a");
    sb.write("src/Good/sub/b.txt", "bb");
    // A file where the backup has a folder of that name: that item fails,
    // the other is copied.
    sb.write("src/Mixed/ok.txt", "ok");
    sb.write("src/Mixed/clash", "file");
    sb.write("dst/Mixed/clash/inside.txt", "folder");
    AppConfig cfg{default_settings(), {task("good", "Good"), task("mixed", "Mixed"), task("gone", "Gone")}};
    sb.write("app/data/config.json", dump_pretty(to_json(cfg)));
  }

  // The source is src/<name>; as the tests read it, each backup lands in dst/<name>.
  BackupTask task(const std::string& id, const std::string& name) const {
    BackupTask t = test::sandbox_task(sb, id, name, "src/" + name);
    t.mode = BackupMode::Incremental;
    return t;
  }

  fs::path exe() const { return sb.path("app") / fs::path(VELLUM_EXE).filename(); }

  // Runs a subcommand to its end with its output in a pipe.
  Outcome cli(const std::vector<std::string>& args) const {
    ChildProcess child(exe(), args, {}, std::nullopt, test::ChildStderr::ToStdout);
    child.close_stdin();
    Outcome out;
    while (auto line = child.read_line(60s)) out.output += *line + "\n";
    // Output is read to its end before waiting, so a full pipe cannot stall the child; each step
    // gives up after 60 seconds.
    out.code = child.wait(60s);
    return out;
  }

  Sandbox sb;
};

// Exit statuses: 0 when all tasks succeeded, 1 when some task was partial, 2 when some task failed
// even beside a success, and 3 for a usage error. "3 copied" counts the root folder and the two
// files.
TEST_F(CliTest, RunExitCodesTellSuccessPartialFailureAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"run", "Good"}, 0, "Good: success, 3 copied"},
      {{"run", "mixed"}, 1, "Mixed: partial, 1 copied"},
      {{"run", "Good", "Gone"}, 2, "Gone: failed"},
      {{"run", "Nope"}, 3, "unknown task `Nope`"},
      {{"run"}, 3, "name the tasks to run, or give --all"},
      {{"run", "--all", "Good"}, 3, "name the tasks to run, or give --all"},
      {{"run", "--bogus"}, 3, "--bogus"},
      {{"frobnicate"}, 3, "unknown command `frobnicate`"},
      {{"preview", "Nope"}, 3, "unknown task `Nope`"},
  };
  for (const auto& c : cases) {
    const Outcome out = cli(c.args);
    EXPECT_EQ(out.code, c.code) << c.args.front() << ": " << out.output;
    EXPECT_NE(out.output.find(c.says), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find('\r'), std::string::npos) << "no redraws in a pipe";
    EXPECT_EQ(out.output.find('\x1b'), std::string::npos) << "no escape codes in a pipe";
  }
  // Each run's result is saved on its task in config.json, where tasks[0] is Good and tasks[1] is
  // Mixed.
  const auto stored = load_config(sb.path("app/data/config.json")).config;
  EXPECT_EQ(stored.tasks[0].last_result, LastResult::Success);
  EXPECT_EQ(stored.tasks[1].last_result, LastResult::Partial);
  EXPECT_EQ(read_text(sb.path("dst/Good/sub/b.txt")), "bb");
}

// Planning and copying hold a handle for every folder level they are in, per
// thread: a tree deeper than a low soft limit on open files must still be
// backed up, as the program takes the limit up to what the system allows.
TEST_F(CliTest, ADeepTreeIsBackedUpUnderALowOpenFileLimit) {
  std::string rel = "src/Deep";
  // 150 nested folders, more than the 64 open files that the soft limit below allows.
  for (int level = 0; level < 150; ++level) rel += "/d";
  sb.write(rel + "/leaf.txt", "deep");
  AppConfig cfg{default_settings(), {task("deep", "Deep")}};
  sb.write("app/data/config.json", dump_pretty(to_json(cfg)));

#ifndef _WIN32
  // The shell lowers the soft limit to 64 and then replaces itself with the executable. "$0" is
  // the executable path, "$@" holds the remaining arguments, and standard error is merged into the
  // output.
  ChildProcess child("/bin/sh", {"-c", R"(ulimit -Sn 64 && exec "$0" "$@" 2>&1)", exe().string(), "run", "Deep"});
#else  // no soft limit on open handles to lower: the deep tree alone
  ChildProcess child(exe(), {"run", "Deep"}, {}, std::nullopt, test::ChildStderr::ToStdout);
#endif
  child.close_stdin();
  std::string output;
  while (auto line = child.read_line(60s)) output += *line + "\n";
  ASSERT_EQ(child.wait(60s), 0) << output;
  EXPECT_NE(output.find("Deep: success"), std::string::npos) << output;
  // substr strips src/Deep, leaving the 150 /d levels to append to dst/Deep.
  EXPECT_EQ(read_text(sb.path("dst/Deep" + rel.substr(std::string("src/Deep").size()) + "/leaf.txt")), "deep");
}

TEST_F(CliTest, JsonOutputIsTheCommandsRecords) {
  ASSERT_EQ(cli({"run", "Good"}).code, 0);
  // list gives an array of the three tasks, run gives an array of run records, preview gives one
  // plan object, and logs --last 1 gives an array holding one log path.
  const std::vector<std::vector<std::string>> commands = {
      {"list", "--json"}, {"run", "Good", "--json"}, {"preview", "Good", "--json"}, {"logs", "--json", "--last", "1"}};
  std::vector<Json> docs;
  for (const auto& args : commands) {
    const Outcome out = cli(args);
    EXPECT_EQ(out.code, 0) << out.output;
    auto doc = parse_json(out.output);
    ASSERT_TRUE(doc) << out.output;
    docs.push_back(*doc);
  }
  EXPECT_EQ(docs[0].size(), 3U);
  EXPECT_EQ(docs[0][0]["lastResult"], "success");
  EXPECT_EQ(docs[1][0]["taskName"], "Good");
  EXPECT_EQ(docs[2]["taskId"], "good");
  ASSERT_EQ(docs[3].size(), 1U);

  const std::string log_path = docs[3][0];
  // A log is found by its bare file name. With --json its text comes back as one JSON string;
  // without it the file is printed verbatim.
  const Outcome by_name = cli({"log", fs::path(log_path).filename().string(), "--json"});
  auto text = parse_json(by_name.output);
  ASSERT_TRUE(text && text->is_string()) << by_name.output;
  EXPECT_NE(text->get<std::string>().find("\"taskName\": \"Good\""), std::string::npos);
  EXPECT_EQ(cli({"log", log_path}).output, read_text(log_path));
}

TEST_F(CliTest, PruneSaysWhatWouldGoThenRemovesAllButPinned) {
  ASSERT_EQ(cli({"run", "Good"}).code, 0);
  // Builds a version stamp for the current wall time minus whole days of 86400 seconds.
  const auto stamp_days_ago = [](std::int64_t days) {
    return version_stamp({platform::now_wall().seconds - days * 86400, 0});
  };
  const std::string old = stamp_days_ago(20), pinned = stamp_days_ago(25), recent = stamp_days_ago(2);
  const std::string versions = "dst/.vellum-versions/Good/";
  sb.write(versions + old + "/a.txt", "old a");
  sb.write(versions + old + "/gone.txt", "gone");  // not in the backup: its last copy
  sb.write(versions + recent + "/a.txt", "newer a");
  sb.write(versions + pinned + "/a.txt", "kept a");
  // An empty <stamp>.pinned file beside a version folder pins that version.
  sb.write(versions + pinned + ".pinned", "");

  // Only the 20-day version is both older than 10 days and unpinned. Its a.txt (5 B) and gone.txt
  // (4 B) make 2 files and 9 B, and gone.txt is the last copy (4 B). The 25-day version is pinned
  // and the 2-day one is too young; --dry-run removes nothing.
  Outcome out = cli({"prune", "Good", "--older-than", "10", "--dry-run"});
  EXPECT_EQ(out.code, 0) << out.output;
  EXPECT_EQ(out.output, "将删除 2 个旧版本文件（9 B），其中 1 个是已删除文件的最后副本（4 B）\n");
  EXPECT_TRUE(fs::exists(sb.path(versions + old + "/gone.txt")));

  out = cli({"prune", "Good", "--older-than", "10", "--json"});
  EXPECT_EQ(out.code, 0) << out.output;
  auto doc = parse_json(out.output);
  ASSERT_TRUE(doc) << out.output;
  EXPECT_EQ(*doc,
            Json({{"files", 2}, {"bytes", 9}, {"lastCopies", 1}, {"lastCopiesBytes", 4}, {"errors", Json::array()}}));
  // Without --dry-run the same two files are removed, and the emptied version folder goes with
  // them.
  EXPECT_FALSE(fs::exists(sb.path(versions + old)));
  EXPECT_TRUE(fs::exists(sb.path(versions + recent + "/a.txt")));

  // Without --older-than every unpinned version goes: here the 2-day one, "newer a", 7 B.
  out = cli({"prune", "Good"});
  EXPECT_EQ(out.code, 0) << out.output;
  EXPECT_EQ(out.output, "已删除 1 个旧版本文件（7 B）\n");
  EXPECT_FALSE(fs::exists(sb.path(versions + recent)));
  EXPECT_EQ(read_text(sb.path(versions + pinned + "/a.txt")), "kept a");

  // A non-numeric day count and an unknown task are both usage errors.
  EXPECT_EQ(cli({"prune", "Good", "--older-than", "x"}).code, 3);
  EXPECT_EQ(cli({"prune", "Nobody"}).code, 3);
}

// After its first run a task is tied to its disk; with the target folder
// gone (an unmounted disk whose mount point was removed) it is refused.
TEST_F(CliTest, ATaskWhoseDiskIsGoneExitsTwoWithTheRefusalAndListsAsAbsent) {
  // The first run writes the .vellum-target marker and stores the task's target id in config.json.
  ASSERT_EQ(cli({"run", "Good"}).code, 0);
  ASSERT_TRUE(fs::exists(sb.path("dst/.vellum-target")));
  ASSERT_TRUE(load_config(sb.path("app/data/config.json")).config.tasks[0].target_id);
  fs::rename(sb.path("dst"), sb.path("unplugged"));

  const Outcome run = cli({"run", "Good"});
  EXPECT_EQ(run.code, 2) << run.output;
  EXPECT_NE(run.output.find("备份磁盘未连接或不是此任务的磁盘: " + sb.path("dst").string()), std::string::npos)
      << run.output;
  // The refused run does not recreate the target folder.
  EXPECT_FALSE(fs::exists(sb.path("dst")));
  // A bare mount point left where the disk was: checked nowhere, written nowhere.
  fs::create_directory(sb.path("dst"));
  const Outcome verify = cli({"verify", "Good"});
  EXPECT_EQ(verify.code, 2) << verify.output;
  EXPECT_NE(verify.output.find("备份磁盘未连接或不是此任务的磁盘: " + sb.path("dst").string()), std::string::npos)
      << verify.output;
  EXPECT_TRUE(fs::is_empty(sb.path("dst")));
  fs::remove(sb.path("dst"));

  const Outcome list = cli({"list", "--json"});
  auto doc = parse_json(list.output);
  ASSERT_TRUE(doc) << list.output;
  EXPECT_EQ((*doc)[0]["targetPresent"], false);
  EXPECT_EQ((*doc)[1]["targetPresent"], false);  // not tied yet: its folder is simply not there
  // Putting the folder back makes the tied task present again.
  fs::rename(sb.path("unplugged"), sb.path("dst"));
  auto again = parse_json(cli({"list", "--json"}).output);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0]["targetPresent"], true);
}

TEST_F(CliTest, PlainListAndPreviewShowTasksAndPlans) {
  const Outcome list = cli({"list"});
  EXPECT_EQ(list.code, 0);
  // The backup folder is the target joined with the system's separator.
  const std::string backup = platform::path_text(sb.path("dst")) + platform::kPathSeparator + "Good";
  // A plain list line reads: name, mode, source → backup folder, last run, schedule.
  EXPECT_NE(list.output.find("Good  incremental  " + platform::path_text(sb.path("src/Good")) + " → " + backup +
                             "  never run  no schedule"),
            std::string::npos)
      << list.output;
  const Outcome preview = cli({"preview", "Good"});
  EXPECT_EQ(preview.code, 0);
  // 4 to create means the task's folder, a.txt, sub and sub/b.txt; 3 B is "a" plus "bb".
  EXPECT_NE(preview.output.find("Good (incremental): 4 to create, 0 to update, 0 to delete, 3 B to copy"),
            std::string::npos)
      << preview.output;
  EXPECT_NE(preview.output.find("space: enough"), std::string::npos);
  EXPECT_NE(preview.output.find("create  Good/sub/b.txt"), std::string::npos);
}

// A mirror run the deletion guard holds back copies what is new and deletes
// nothing: partial on the command line as on the task, exit status 1.
TEST_F(CliTest, GuardHeldMirrorRunIsPartial) {
  sb.write("src/Held/keep.txt", "k");
  // Thirty backup files with no source counterpart, against one source file, so a mirror run would
  // delete them all.
  for (int i = 0; i < 30; ++i) sb.write("dst/Held/old" + std::to_string(i), "o");
  BackupTask held = task("held", "Held");
  held.mode = BackupMode::Mirror;
  AppConfig cfg{default_settings(), {task("good", "Good"), held}};
  sb.write("app/data/config.json", dump_pretty(to_json(cfg)));

  const Outcome out = cli({"run", "Held"});
  EXPECT_EQ(out.code, 1) << out.output;
  // The one copied item is keep.txt, since dst/Held already exists.
  EXPECT_NE(out.output.find("Held: partial, 1 copied"), std::string::npos) << out.output;
  EXPECT_TRUE(fs::exists(sb.path("dst/Held/old0")));
  EXPECT_EQ(load_config(sb.path("app/data/config.json")).config.tasks[1].last_result, LastResult::Partial);
  const Outcome logs = cli({"logs"});
  EXPECT_NE(logs.output.find("  Held  partial  "), std::string::npos) << logs.output;
  // --allow-deletions lets the held deletions through, and the run succeeds.
  EXPECT_EQ(cli({"run", "Held", "--allow-deletions"}).code, 0);
  EXPECT_FALSE(fs::exists(sb.path("dst/Held/old0")));
}

// Names as people type them, and failures a script can read.
TEST_F(CliTest, NamesAndErrorsForPeopleAndScripts) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output;  // the whole of it
  };
  // An unknown task's message lists the configured tasks in config order. With --json every error
  // is a pretty-printed object with one error key, and the exit status stays 3 or 2.
  const std::vector<Case> cases = {
      {{"run", "Nope"}, 3, "vellum-backup: unknown task `Nope` (tasks: Good, Mixed, Gone)\n"},
      {{"run", "Nope", "--json"}, 3, "{\n  \"error\": \"unknown task `Nope` (tasks: Good, Mixed, Gone)\"\n}\n"},
      {{"preview", "--json"}, 3, ""},  // a usage error, checked below
      {{"frobnicate", "--json"}, 3, "{\n  \"error\": \"unknown command `frobnicate`; see --help\"\n}\n"},
      {{"log", "nope.log"}, 2, "vellum-backup: 日志文件不存在: nope.log\n"},
      {{"log", "nope.log", "--json"}, 2, "{\n  \"error\": \"日志文件不存在: nope.log\"\n}\n"},
  };
  ASSERT_EQ(cli({"run", "GOOD"}).code, 0) << "a name in another case";
  for (const auto& c : cases) {
    const Outcome out = cli(c.args);
    EXPECT_EQ(out.code, c.code) << out.output;
    // An empty expected output means only that a JSON error object must come back.
    if (!c.output.empty()) {
      EXPECT_EQ(out.output, c.output);
    } else {
      auto doc = parse_json(out.output);
      ASSERT_TRUE(doc && doc->contains("error")) << out.output;
    }
  }
}

#ifndef _WIN32  // a pseudo-terminal from forkpty
// On a terminal the task's line redraws in place and ends with its summary.
TEST_F(CliTest, OnATerminalProgressRedrawsInPlace) {
  // 400 files of 1000 bytes keep the run long enough for several redraws.
  for (int i = 0; i < 400; ++i) sb.write("src/Good/many/f" + std::to_string(i), std::string(1000, 'x'));
  int master = -1;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  const std::string path = exe().string();
  // forkpty gives the child a pseudo-terminal 100 columns wide as its standard streams. The child
  // execs the copied executable and exits 127 if exec fails.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(path.c_str(), path.c_str(), "run", "Good", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string output;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Reading stops after 30 seconds of silence, or when the master reports end or error.
    if (::poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    output.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("\rGood  ["), std::string::npos) << output;
  EXPECT_NE(output.find(" items  "), std::string::npos);
  // 403 copied means the 400 new files, a.txt, sub/b.txt and the root folder.
  EXPECT_NE(output.find("Good: success, 403 copied"), std::string::npos) << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "redraws need no escape codes";
  // Each segment from a carriage return to the next carriage return or newline must fit in 99
  // columns, one less than the terminal's width.
  for (std::size_t at = output.find('\r'); at != std::string::npos; at = output.find('\r', at + 1)) {
    const std::size_t end = output.find_first_of("\r\n", at + 1);
    EXPECT_LE((end == std::string::npos ? output.size() : end) - at - 1, 99U) << "a line wider than the terminal";
  }
}
#endif

TEST_F(CliTest, CtrlCCancelsTheRunCleanly) {
  // 256 MiB of random data, so the copy is still in progress when the interrupt arrives.
  constexpr std::uintmax_t kBig = 256ULL << 20;
  write_random(sb.path("src/Good/big.bin"), kBig);
  ChildProcess child(exe(), {"run", "Good"});
  // Interrupted once the big file's temporary copy exists.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool seen = false;
  // Polls the backup folder every millisecond, for up to 30 seconds, until the .vellumbak.tmp file
  // appears.
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sb.path("dst/Good"), ec)) {
      if (e.path().filename().string().ends_with(".vellumbak.tmp")) seen = true;
    }
    if (!seen) std::this_thread::sleep_for(1ms);
  }
  child.interrupt();
  // The exit status is 130, as for a process stopped by Ctrl-C, not the failed-run status 2.
  EXPECT_EQ(child.wait(60s), 130);
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(sb.path("dst/Good"))) {
    if (e.path().filename().string().ends_with(".vellumbak.tmp")) left.push_back(e.path().string());
  }
  // No temporary copy may be left anywhere under the backup folder.
  EXPECT_TRUE(left.empty()) << left.front();
  // If big.bin exists, it must be complete, never truncated.
  if (fs::exists(sb.path("dst/Good/big.bin"))) {
    EXPECT_EQ(fs::file_size(sb.path("dst/Good/big.bin")), kBig);
  }
  const auto stored = load_config(sb.path("app/data/config.json")).config;
  EXPECT_EQ(stored.tasks[0].last_result, LastResult::Failed) << "a cancelled run counts as failed";
  EXPECT_TRUE(stored.tasks[0].last_run_cancelled);
  const Outcome list = cli({"list"});
  EXPECT_NE(list.output.find(" cancelled"), std::string::npos) << list.output;
}

// Holds every file copy at its first write until released: the
// owner's run is then certainly still going when the command line asks.
struct HeldCopy {
  // Static, so the hook (a plain function pointer run on copying threads) and the test thread
  // share one lock and one set of flags.
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool holding = false;
  static inline bool released = false;
  // Only write fault points block. holding is raised and announced before the wait, so the test
  // learns that the copy has started; the wait ends once released is set.
  static int hook(platform::FaultPoint point, const fs::path& /*path*/) {
    if (point != platform::FaultPoint::Write) return 0;
    std::unique_lock<std::mutex> lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [] { return released; });
    return 0;
  }
};

TEST_F(CliTest, WorksThroughARunningOwnerAndIsRefusedWhileItRuns) {
  // The owner lives in this process, so its copy can be held in place.
  auto claim = claim_data_folder(sb.path("app/data"), Want::Commands);
  ASSERT_TRUE(claim) << claim.error();
  ASSERT_TRUE(std::holds_alternative<Ownership>(*claim));
  // The owner session makes this process the data folder's running owner, so the executable's
  // commands below are handled through it.
  auto session = open_owner_session(std::move(std::get<Ownership>(*claim)));
  // The flags are static and outlive each test, so they are reset before the hook is installed.
  HeldCopy::holding = false;
  HeldCopy::released = false;
  platform::set_fault_hook(&HeldCopy::hook);
  std::thread run([&] {
    // run_tasks for Good blocks in the hook at its first write until it is released.
    auto done = dispatch_command(session->context, "run_tasks", Json{{"taskIds", Json::array({"good"})}});
    EXPECT_TRUE(done) << done.error();
  });
  {
    std::unique_lock<std::mutex> lock(HeldCopy::mutex);
    // Waits up to 30 seconds until the owner's copy is held, so the commands below meet a running
    // backup.
    ASSERT_TRUE(HeldCopy::changed.wait_for(lock, 30s, [] { return HeldCopy::holding; }));
  }

  // While the owner runs, another run is refused with exit 2, but list is still answered.
  const Outcome refused = cli({"run", "Mixed"});
  const Outcome list = cli({"list", "--json"});

  {
    std::lock_guard<std::mutex> lock(HeldCopy::mutex);
    // released is set under the lock, so the waiting hook cannot miss it before the notify.
    HeldCopy::released = true;
  }
  HeldCopy::changed.notify_all();
  run.join();
  // The hook is removed only after the run thread has joined.
  platform::set_fault_hook(nullptr);

  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.output.find("已有备份任务在执行中"), std::string::npos) << refused.output;
  EXPECT_EQ(list.code, 0);
  auto tasks = parse_json(list.output);
  ASSERT_TRUE(tasks) << list.output;
  EXPECT_EQ(tasks->size(), 3U);
  EXPECT_EQ(read_text(sb.path("dst/Good/a.txt")), "a");
}

}  // namespace
}  // namespace vellum
