// Runs killed at arbitrary moments leave a backup whose check finds no
// damage: whatever the index lost or kept stale is re-hashed, never alarmed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "store/codec.h"
#include "store/json.h"
#include "support/child_process.h"
#include "support/file_times.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::Sandbox;

constexpr int kFiles = 120;
constexpr int kKills = 10;

fs::path copy_executable(const Sandbox& sb) {
  fs::create_directories(sb.path("app/data"));
  const fs::path exe = sb.path("app") / fs::path(VELLUM_EXE).filename();
  fs::copy_file(VELLUM_EXE, exe);
  return exe;
}

// Runs of `mode` killed after a random number of items, then a check, a
// complete run (reading everything back) and a check again.
void killed_runs_leave_no_false_damage(BackupMode mode) {
  Sandbox sb;
  const fs::path exe = copy_executable(sb);
  BackupTask t;
  t.id = "k";
  t.name = "Work";
  t.source = SourceSpec::from_path(sb.path("src/Work").string());
  t.target_dir = sb.path("dst").string();
  t.mode = mode;
  AppConfig cfg{default_settings(), {t}};
  cfg.settings.global_excludes.clear();
  // A run that completes reads the whole backup back: a stale row fails it.
  cfg.settings.scrub_percent = 100;
  sb.write("app/data/config.json", dump_pretty(to_json(cfg)));

  std::mt19937 random(27);
  std::map<int, fs::file_time_type> times;
  const auto write_file = [&](int i, int round) {
    const std::size_t size = 1000 + random() % 400000;
    std::string content(size, static_cast<char>('a' + round));
    for (std::size_t k = 0; k < size; k += 97) content[k] = static_cast<char>(random());
    const fs::path p = sb.write("src/Work/d" + std::to_string(i % 6) + "/f" + std::to_string(i), content);
    // Every third file is rewritten in place keeping its time: only its
    // length tells the run, and a stale row then has the copy's time.
    if (round == 0 || i % 3 != 0 || !times.contains(i)) {
      times[i] = fs::file_time_type::clock::now() + std::chrono::seconds(round * 10);
    }
    fs::last_write_time(p, times[i]);
  };
  for (int i = 0; i < kFiles; ++i) write_file(i, 0);

  const auto start = [&] { return std::make_unique<ChildProcess>(exe, std::vector<std::string>{"--stdio"}); };
  for (int round = 1; round <= kKills; ++round) {
    // Changes, additions and removals, so runs update, keep versions and delete.
    for (int i = 0; i < kFiles; ++i) {
      if (random() % 3 == 0) write_file(i, round);
    }
    fs::remove(sb.path("src/Work/d" + std::to_string(round % 6) + "/f" + std::to_string(round)));
    auto child = start();
    child->write_line(R"({"id":1,"cmd":"run_tasks","args":{"taskIds":["k"]}})");
    const int wait_items = static_cast<int>(random() % 60);
    int seen = 0;
    while (seen < wait_items) {
      auto line = child->read_line(20s);
      if (!line) break;
      auto j = parse_json(*line);
      if (j && j->value("event", "") == "backup-progress") ++seen;
      if (j && j->contains("id")) break;  // the run ended first
    }
    child->terminate();
    child->wait();
  }

  auto child = start();
  int next_id = 2;
  const auto ask = [&](const std::string& cmd, const Json& args) -> Json {
    const int id = next_id++;
    child->write_line(dump_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}));
    while (true) {
      auto line = child->read_line(60s);
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd;
        return Json();
      }
      auto j = parse_json(*line);
      if (j && j->value("id", 0) == id) return j->value("ok", Json());
    }
  };
  const auto expect_clean = [&](const Json& ok) {
    EXPECT_TRUE(ok["damaged"].empty()) << dump_line(ok["damaged"]);
    EXPECT_TRUE(ok["missing"].empty()) << dump_line(ok["missing"]);
    EXPECT_TRUE(ok["errors"].empty()) << dump_line(ok["errors"]);
    EXPECT_GT(ok.value("checked", 0ULL), 0u);
  };
  const Json verify_args = {{"taskId", "k"}, {"portion", nullptr}};
  expect_clean(ask("verify_backup", verify_args));
  // A complete rerun, its scrub reading everything back, and a check after it: clean.
  const Json summaries = ask("run_tasks", Json{{"taskIds", Json::array({"k"})}});
  ASSERT_TRUE(summaries.is_array()) << dump_line(summaries);
  EXPECT_TRUE(summaries[0]["success"].get<bool>()) << dump_line(summaries[0]["errors"]);
  // The read-back follows the run's answer; a check started before its end would pause it.
  for (;;) {
    auto line = child->read_line(60s);
    if (!line) {
      ADD_FAILURE() << "no scrub-summary after the run";
      break;
    }
    auto j = parse_json(*line);
    if (!j || j->value("event", "") != "scrub-summary") continue;
    const Json& scrub = (*j)["payload"];
    EXPECT_TRUE(scrub["problems"].empty()) << dump_line(scrub["problems"]);
    EXPECT_GT(scrub.value("filesChecked", 0ULL), 0u);
    break;
  }
  expect_clean(ask("verify_backup", verify_args));
  child->close_stdin();
  EXPECT_EQ(child->wait(), 0);
}

TEST(VerifyAfterKills, KilledMirrorRunsLeaveNoFalseDamage) { killed_runs_leave_no_false_damage(BackupMode::Mirror); }

TEST(VerifyAfterKills, KilledIncrementalRunsLeaveNoFalseDamage) {
  killed_runs_leave_no_false_damage(BackupMode::Incremental);
}

// The command line's verdicts: 0 clean, 1 damage (with --repair: not all
// of it repaired), 3 for a share that is no k/n.
TEST(VerifyCommandLine, ExitStatusTellsDamageAndRepair) {
  Sandbox sb;
  const fs::path exe = copy_executable(sb);
  BackupTask t;
  t.id = "c";
  t.name = "Notes";
  t.source = SourceSpec::from_path(sb.path("src/Notes").string());
  t.target_dir = sb.path("dst").string();
  AppConfig cfg{default_settings(), {t}};
  sb.write("app/data/config.json", dump_pretty(to_json(cfg)));
  sb.write("src/Notes/a.txt", "some notes");
  const auto cli = [&](const std::vector<std::string>& args) {
    ChildProcess child(exe, args);
    child.close_stdin();
    while (child.read_line(30s)) {
    }
    return child.wait(30s);
  };
  ASSERT_EQ(cli({"run", "Notes"}), 0);
  EXPECT_EQ(cli({"verify", "Notes"}), 0);
  EXPECT_EQ(cli({"verify", "Notes", "--portion", "8/7"}), 2);

  // One byte changed in place, the time put back: bit rot.
  const fs::path copy = sb.path("dst/Notes/a.txt");
  // (The standard library's file times are whole seconds on Windows.)
  const auto time = test::mtime_of(copy);
  ASSERT_TRUE(time);
  sb.write("dst/Notes/a.txt", "some nates");
  ASSERT_TRUE(test::set_mtime(copy, *time));
  EXPECT_EQ(cli({"verify", "Notes"}), 1);
  EXPECT_EQ(cli({"verify", "Notes", "--repair"}), 0);
  EXPECT_EQ(test::read_text(copy), "some notes");
  EXPECT_EQ(cli({"verify", "Notes"}), 0);

  // With the source changed too, nothing holds the recorded bytes any more.
  sb.write("dst/Notes/a.txt", "some nates");
  ASSERT_TRUE(test::set_mtime(copy, *time));
  sb.write("src/Notes/a.txt", "other notes");
  EXPECT_EQ(cli({"verify", "Notes", "--repair"}), 1);
}

}  // namespace
}  // namespace vellum
