// Backup runs through the real executable: a copy of it in a private folder,
// so that its data folder ("data" beside the copy) belongs to the test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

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

// Size of big.bin: 256 << 20 = 268435456 bytes (256 MiB). freeze_mid_copy compares a temporary's
// size with it to tell a partial copy from a finished one.
constexpr std::uintmax_t kBigBytes = 256ULL << 20;

// Fixture with a private copy of the executable in app/ and two mirror tasks, "big" and "small".
// Their sources are src/Big and src/Small. The target dst/Big already holds an outdated big.bin,
// so the run must replace it rather than create it.
class RunStdioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sb.path("app/data"));
    fs::copy_file(VELLUM_EXE, exe());
    // One large file that is being replaced, then a new one, then a small one.
    write_random(sb.path("src/Big/big.bin"), kBigBytes);
    write_random(sb.path("src/Big/new.bin"), 64ULL << 20);
    sb.write("src/Big/z.txt", "z");
    sb.write("src/Small/a.txt", "a");
    // The target is reset before the config is written, so big.bin is an update from the first run
    // on.
    reset_target();
    AppConfig cfg{default_settings(), {task("big", "Big"), task("small", "Small")}};
    // Cleared so that no default exclusion pattern can drop a sandbox file from the plan.
    cfg.settings.global_excludes.clear();
    // Kept verbatim so a test can check afterwards that config.json was left byte for byte as
    // written.
    config_text = dump_pretty(to_json(cfg));
    sb.write("app/data/config.json", config_text);
  }

  // The copy, not VELLUM_EXE itself, is run, so the data folder beside it is app/data inside the
  // sandbox.
  fs::path exe() const { return sb.path("app") / fs::path(VELLUM_EXE).filename(); }

  // Mirror mode is forced on whatever sandbox_task returns. The task's name doubles as its source
  // folder under src/.
  BackupTask task(const std::string& id, const std::string& name) const {
    BackupTask t = test::sandbox_task(sb, id, name, "src/" + name);
    t.mode = BackupMode::Mirror;
    return t;
  }

  // Every attempt starts from the same target. dst/Big holds only big.bin with the 11 bytes "old
  // content", and there is no new.bin or z.txt.
  void reset_target() const {
    fs::remove_all(sb.path("dst"));
    sb.write("dst/Big/big.bin", "old content");
  }

  // Collects the entries of dst/Big whose names end in ".vellumbak.tmp". The error-code overload
  // makes a missing dst/Big give an empty list instead of throwing.
  std::vector<fs::path> temporaries() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sb.path("dst/Big"), ec)) {
      if (e.path().filename().string().ends_with(".vellumbak.tmp")) out.push_back(e.path());
    }
    return out;
  }

  // The next line of output that satisfies `want`; other lines are skipped.
  static Json read_until(ChildProcess& child, const std::function<bool(const Json&)>& want) {
    // A 30 s overall budget. Lines that do not parse as JSON are skipped like unwanted ones.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child.read_line(30s);
      // End of output or a read timeout stops the search. The test is then marked failed and an
      // empty Json is returned.
      if (!line) break;
      auto j = parse_json(*line);
      if (j && want(*j)) return *j;
    }
    ADD_FAILURE() << "expected line never came";
    return Json();
  }

  // Matches a backup-progress event whose payload.currentPath equals path, e.g. "Big/big.bin" once
  // the run reaches that file.
  static std::function<bool(const Json&)> progress_of(const std::string& path) {
    return [path](const Json& j) {
      return j.value("event", "") == "backup-progress" && j["payload"]["currentPath"] == path;
    };
  }
  // Matches only lines whose "id" equals the request's id, so events without an id never match.
  static std::function<bool(const Json&)> response_to(int id) {
    return [id](const Json& j) { return j.contains("id") && j["id"] == id; };
  }

  // Waits for the temporary copy of big.bin and freezes the child while it
  // is partly written. False when the copy was already over.
  bool freeze_mid_copy(ChildProcess& child) const {
    // Polls every 200 µs for up to 20 s until a temporary shows up.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!temporaries().empty()) {
        // The listing is taken again after suspending, because the temporary may have been
        // finished and renamed between the first check and the suspend.
        child.suspend();
        const auto temps = temporaries();
        std::error_code ec;
        // Mid-copy means exactly one temporary, smaller than 256 MiB. For example, 100 MiB written
        // returns true with the child left suspended. Any other state resumes the child and
        // returns false.
        if (temps.size() == 1 && fs::file_size(temps[0], ec) < kBigBytes && !ec) return true;
        child.resume();
        return false;
      }
      std::this_thread::sleep_for(200us);
    }
    return false;
  }

  Sandbox sb;
  // The exact config text written in SetUp.
  std::string config_text;
};

TEST_F(RunStdioTest, KilledMidCopyLosesNothing) {
  bool frozen = false;
  // Up to three attempts, because the copy may finish before it is caught. Each attempt resets the
  // target and starts a fresh child.
  for (int attempt = 0; attempt < 3 && !frozen; ++attempt) {
    reset_target();
    ChildProcess child(exe(), {"--stdio"});
    child.write_line(R"({"id":1,"cmd":"run_tasks","args":{"taskIds":["big"]}})");
    (void)read_until(child, progress_of("Big/big.bin"));
    frozen = freeze_mid_copy(child);
    // When frozen, the child dies with the copy half written. A nonzero exit status shows it did
    // not end normally.
    child.terminate();
    EXPECT_NE(child.wait(), 0);
  }
  ASSERT_TRUE(frozen) << "never caught the copy in the middle";
  EXPECT_EQ(read_text(sb.path("dst/Big/big.bin")), "old content");
  // new.bin is copied after big.bin, so its absence shows the run stopped inside big.bin.
  EXPECT_FALSE(fs::exists(sb.path("dst/Big/new.bin")));
  EXPECT_EQ(temporaries().size(), 1U) << "only the temporary copy may remain";
  // big.bin plus the single temporary make exactly two entries, so nothing else was written into
  // dst/Big.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(sb.path("dst/Big"))) ++entries;
  EXPECT_EQ(entries, 2U);
  // Killing a run must neither rewrite nor truncate the configuration.
  EXPECT_EQ(read_text(sb.path("app/data/config.json")), config_text);
}

TEST_F(RunStdioTest, CancelDuringALargeCopyWhileOtherCommandsAreServed) {
  ChildProcess child(exe(), {"--stdio"});
  child.write_line(R"({"id":1,"cmd":"run_tasks","args":{"taskIds":["big","small"]}})");
  (void)read_until(child, progress_of("Big/big.bin"));

  // A second run request while one is in progress is refused at once with an error under its own
  // id.
  child.write_line(R"({"id":2,"cmd":"run_tasks","args":{"taskIds":["small"]}})");
  Json refused = read_until(child, [](const Json& j) { return j.contains("id"); });
  EXPECT_EQ(dump_line(refused), R"({"id":2,"error":"已有备份任务在执行中"})");
  // The running copy does not stop the child from answering other commands.
  child.write_line(R"({"id":3,"cmd":"is_running"})");
  EXPECT_EQ(dump_line(read_until(child, [](const Json& j) { return j.contains("id"); })), R"({"id":3,"ok":true})");

  // If frozen, the cancel waits in the pipe until resume, so it is read while big.bin's temporary
  // is still partial.
  const bool frozen = freeze_mid_copy(child);
  child.write_line(R"({"id":4,"cmd":"cancel_backup"})");
  if (frozen) child.resume();

  // The summary must be awaited before the answer to request 1, because read_until throws away
  // every line it skips.
  Json summary = read_until(child, [](const Json& j) { return j.value("event", "") == "backup-summary"; });
  Json answer = read_until(child, response_to(1));
  ASSERT_TRUE(answer.contains("ok")) << dump_line(answer);
  // A single result: the cancel stops the run before "small" starts.
  ASSERT_EQ(answer["ok"].size(), 1U) << "the second task never starts";
  EXPECT_EQ(answer["ok"][0], summary["payload"]);
  EXPECT_EQ(answer["ok"][0]["cancelled"], true);
  EXPECT_EQ(answer["ok"][0]["success"], false);
  // Unlike a kill, a cancel leaves no temporary behind.
  EXPECT_TRUE(temporaries().empty());
  const auto big = fs::file_size(sb.path("dst/Big/big.bin"));
  if (frozen) {
    // The cancel may still land after the big copy; never in a partial file.
    EXPECT_TRUE(big == kBigBytes || read_text(sb.path("dst/Big/big.bin")) == "old content");
  }
  EXPECT_FALSE(fs::exists(sb.path("dst/Small")));

  child.write_line(R"({"id":5,"cmd":"is_running"})");
  EXPECT_EQ(dump_line(read_until(child, response_to(5))), R"({"id":5,"ok":false})");
  // logPath is spliced in as dumped JSON, so quotes and backslashes in the path stay valid inside
  // the request.
  child.write_line(R"({"id":6,"cmd":"read_log","args":{"path":)" + dump_line(answer["ok"][0]["logPath"]) + "}}");
  Json log = read_until(child, response_to(6));
  ASSERT_TRUE(log.contains("ok")) << dump_line(log);
  EXPECT_TRUE(log["ok"].get<std::string>().find("\"cancelled\": true") != std::string::npos);
  // With stdin closed the child must exit on its own with status 0.
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);

  // The cancelled task is recorded as Failed, and "small" never got a last run time.
  const auto stored = load_config(sb.path("app/data/config.json")).config;
  EXPECT_EQ(stored.tasks[0].last_result, LastResult::Failed);
  EXPECT_FALSE(stored.tasks[1].last_run_at.has_value());
}

}  // namespace
}  // namespace vellum
