/*
 * Tests the run commands reached through dispatch_command: run_tasks, restore, is_running,
 * running_job, cancel_backup, cancel_scrub, list_logs and read_log. The fixture opens an AppState
 * in a sandbox with a RecordingSink for events, and add_task puts two-file mirror tasks into the
 * configuration. CopyGate, alone or behind Happenings, is installed as the platform fault hook to
 * freeze a copy or a read-back at a chosen fault point, so a test can act while a run or scrub is
 * certainly in progress and then release it. TearDown clears the hook and the gate's static state
 * so one test's hold cannot leak into the next.
 */
#include "app/commands/run_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/commands/background_scrub.h"
#include "platform/file_copy.h"
#include "store/config_store.h"
#include "store/run_log.h"
#include "support/file_times.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::Sandbox;

// Holds every copy at its first chunk until released, so a test can act
// while a run is certainly in progress.
struct CopyGate {
  // The fault point the gate holds at; scrub tests switch it to ReadBack to hold the read-back
  // instead of a copy.
  static inline platform::FaultPoint at = platform::FaultPoint::Write;
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool entered = false;
  // entered records that a hold has begun; once open is set, every current and later hold passes
  // until TearDown resets it.
  static inline bool open = false;
  // When set, only copies whose file name contains this are held.
  static inline std::string only_name;

  // Runs at each fault point and returns 0 so the operation goes on once the wait ends. A hold
  // wakes wait_entered, then waits for release at most 20 seconds, so a broken test cannot hang
  // forever.
  static int hook(platform::FaultPoint point, const fs::path& path) {
    if (point != at) return 0;
    if (!only_name.empty() && !path.filename().string().contains(only_name)) return 0;
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, 20s, [] { return open; });
    return 0;
  }
  // Waits up to 20 seconds for some operation to reach the gate; false means none did.
  static bool wait_entered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, [] { return entered; });
  }
  static void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class RecordingSink final : public EventSink {
 public:
  // Optional callback, run after the event is recorded and outside the lock, so it may call
  // commands or throw.
  std::function<void(std::string_view, const Json&)> on_emit;
  void emit(std::string_view event, const Json& payload) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.emplace_back(std::string(event), payload);
    }
    if (on_emit) on_emit(event, payload);
  }
  // Returns a copy of the events with this name, in the order they were emitted.
  std::vector<std::pair<std::string, Json>> named(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& e : events_) {
      if (e.first == name) out.push_back(e);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

class RunCommandsTest : public ::testing::Test {
 protected:
  // The gate and hook are process-wide statics, so each test must leave them reset.
  void TearDown() override {
    platform::set_fault_hook(nullptr);
    CopyGate::entered = false;
    CopyGate::open = false;
    CopyGate::only_name.clear();
    CopyGate::at = platform::FaultPoint::Write;
  }

  Result<Json> call(std::string_view name, const Json& args = Json::object()) {
    return dispatch_command(ctx, name, args);
  }
  Result<Json> run(const std::vector<std::string>& ids) { return call("run_tasks", Json{{"taskIds", ids}}); }

  // A task backing up src/<name> (a.txt and b.txt) into dst/<name>.
  void add_task(const std::string& id, const std::string& name) {
    sb.write("src/" + name + "/a.txt", "alpha");
    sb.write("src/" + name + "/b.txt", "beta");
    BackupTask t;
    t.id = id;
    t.name = name;
    t.source = SourceSpec::from_path(sb.path("src/" + name).string());
    t.target_dir = sb.path("dst/" + name).string();
    // Mirror mode; the files land under dst/<name>/<name>/, as the tests read them back.
    t.mode = BackupMode::Mirror;
    auto cfg = ctx.state->config.lock();
    ASSERT_TRUE(cfg);
    (*cfg)->tasks.push_back(t);
  }

  // Each run's read-back takes the whole backup, on a clock standing still
  // (the budget never runs out, however fast the runs).
  void read_everything_back() {
    auto cfg = ctx.state->config.lock();
    ASSERT_TRUE(cfg);
    (*cfg)->settings.scrub_percent = 100;
    ctx.state->scrub->set_clock([] { return std::int64_t{0}; }, 1000);
  }

  // Reads the configuration file from disk rather than the in-memory one, so it shows what the run
  // saved.
  std::optional<BackupTask> stored(const std::string& id) {
    for (const auto& t : load_config(ctx.state->config_path).config.tasks) {
      if (t.id == id) return t;
    }
    return std::nullopt;
  }

  Sandbox sb;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // ctx.events points at sink; a test that replaces sink must also assign ctx.events.
  CommandContext ctx{AppState::open_in(sb.path("data")), sink};
};

// last_result_of turns a TaskSummary into Success, Partial or Failed.
TEST(LastResultOf, FollowsTheOutcomeTable) {
  const auto with = [](auto change) {
    TaskSummary s;
    change(s);
    return last_result_of(s);
  };
  EXPECT_EQ(with([](TaskSummary& s) { s.success = true; }), LastResult::Success);
  // A successful run that skipped items is only Partial.
  EXPECT_EQ(with([](TaskSummary& s) { s.success = true, s.skipped = 1; }), LastResult::Partial);
  EXPECT_EQ(with([](TaskSummary& s) { s.copied = 2, s.failed = 1; }), LastResult::Partial);
  EXPECT_EQ(with([](TaskSummary& s) { s.deleted = 1, s.failed = 1; }), LastResult::Partial);
  // A failure with nothing else done is Failed.
  EXPECT_EQ(with([](TaskSummary& s) { s.failed = 1; }), LastResult::Failed);
  // Holding last copies counts as something done, so the failure becomes Partial.
  EXPECT_EQ(with([](TaskSummary& s) { s.failed = 1, s.last_copies_held = ReclaimPlan{1, 1, 1, 1}; }),
            LastResult::Partial);
  // A run that left out what it could not read and had nothing else to do.
  EXPECT_EQ(with([](TaskSummary& s) { s.failed = 1, s.skipped = 1; }), LastResult::Partial);
  // Skipped entries and held deletions beside a failure also give Partial.
  EXPECT_EQ(with([](TaskSummary& s) { s.failed = 1, s.skipped = 3, s.deletions_held = 2; }), LastResult::Partial);
  // A cancelled run is Failed even after it copied files.
  EXPECT_EQ(with([](TaskSummary& s) { s.copied = 5, s.cancelled = true; }), LastResult::Failed);
}

TEST_F(RunCommandsTest, RunsTasksInOrderWithLogsOutcomesAndEvents) {
  add_task("t1", "One");
  add_task("t2", "Two");
  // Unknown ids are passed over without error and a repeated id runs again: four ids give three
  // summaries, in the order t1, t2, t1.
  auto r = run({"t1", "nobody", "t2", "t1"});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3U);
  const std::vector<std::string> order = {"t1", "t2", "t1"};
  const auto summaries = sink->named("backup-summary");
  ASSERT_EQ(summaries.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& s = (*r)[i];
    EXPECT_EQ(s["taskId"], order[i]);
    // Each backup-summary event carries the same JSON the command answered with.
    EXPECT_EQ(s, summaries[i].second) << "the event carries the answered summary";
    ASSERT_TRUE(s["logPath"].is_string());
    auto log = read_log(ctx.state->logs_dir, s["logPath"].get<std::string>());
    ASSERT_TRUE(log) << log.error();
    Json unlogged = s;
    unlogged["logPath"] = nullptr;
    // The log ends with a blank line and the pretty-printed summary, whose logPath is set to null.
    EXPECT_TRUE(log->ends_with("\n\n" + dump_pretty(unlogged) + "\n")) << *log;
  }
  EXPECT_EQ((*r)[0]["copied"], 3);
  EXPECT_EQ((*r)[2]["copied"], 0) << "the second run of t1 finds nothing to do";
  EXPECT_EQ(read_text(sb.path("dst/One/One/a.txt")), "alpha");
  EXPECT_EQ(list_logs(ctx.state->logs_dir)->size(), 3U);
  for (const char* id : {"t1", "t2"}) {
    const auto t = stored(id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->last_result, LastResult::Success);
    EXPECT_TRUE(t->last_run_at.has_value());
  }
  // Once run returns, the run slot is free again.
  EXPECT_EQ(call("is_running").value(), false);

  sink = std::make_shared<RecordingSink>();
  ctx.events = sink;
  // An empty id list answers an empty array and emits no summary or progress events.
  EXPECT_EQ(run({}).value(), Json::array());
  EXPECT_TRUE(sink->named("backup-summary").empty());
  EXPECT_TRUE(sink->named("backup-progress").empty());
}

TEST_F(RunCommandsTest, TheSummaryCountsExcludedEntriesAndTheLogNamesThemWithTheirRule) {
  add_task("t1", "One");
  sb.write("src/One/target/deep/x.o", "x");
  sb.write("src/One/c.part", "c");
  {
    auto cfg = ctx.state->config.lock();
    ASSERT_TRUE(cfg);
    (*cfg)->settings.global_excludes = {"target", "*.part"};
  }
  auto r = run({"t1"});
  ASSERT_TRUE(r) << r.error();
  const Json& s = (*r)[0];
  // Two entries are excluded, the target folder and c.part; x.o inside target is not counted
  // because the excluded folder is never walked.
  EXPECT_EQ(s["excludedCount"], 2);
  EXPECT_EQ(s["excludedByRule"].dump(), R"([{"rule":"target","count":1},{"rule":"*.part","count":1}])");
  // excludedByRule is the summary's last key.
  EXPECT_EQ(std::prev(s.end()).key(), "excludedByRule");
  auto log = read_log(ctx.state->logs_dir, s["logPath"].get<std::string>());
  ASSERT_TRUE(log) << log.error();
  // The log names each excluded entry with the rule that matched it.
  EXPECT_TRUE(log->contains("已排除: One/c.part（规则 *.part）\n已排除: One/target（规则 target）\n")) << *log;
  EXPECT_FALSE(log->contains("x.o")) << "an excluded folder is not walked";
}

TEST_F(RunCommandsTest, SecondRunIsRefusedAndCancelStopsTheFirst) {
  add_task("t1", "One");
  add_task("t2", "Two");
  // Every copy is held at its first write, so run({"t1","t2"}) stops inside t1.
  platform::set_fault_hook(&CopyGate::hook);
  auto first = std::async(std::launch::async, [&] { return run({"t1", "t2"}); });
  ASSERT_TRUE(CopyGate::wait_entered());

  EXPECT_EQ(call("is_running").value(), true);
  EXPECT_EQ(call("running_job").value(), (Json{{"kind", "backup"}}));
  auto second = run({"t2"});
  ASSERT_FALSE(second);
  // A second run_tasks is refused with kRunInProgress while the first holds the slot.
  EXPECT_EQ(second.error(), kRunInProgress);
  EXPECT_TRUE(call("get_config")) << "configuration commands keep working during a run";

  // cancel_backup answers null at once; the cancel shows only after the gate lets the held copy go
  // on.
  EXPECT_EQ(call("cancel_backup").value(), nullptr);
  CopyGate::release();
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  // Only t1's summary comes back: t2 never starts, so its last_run_at stays empty and only one log
  // exists.
  ASSERT_EQ(r->size(), 1U) << "no task starts after a cancel";
  EXPECT_EQ((*r)[0]["cancelled"], true);
  EXPECT_EQ((*r)[0]["success"], false);
  EXPECT_EQ(stored("t1")->last_result, LastResult::Failed);
  EXPECT_TRUE(stored("t1")->last_run_cancelled) << "shown as cancelled wherever the task's last run is";
  EXPECT_FALSE(stored("t2")->last_run_at.has_value());
  EXPECT_EQ(list_logs(ctx.state->logs_dir)->size(), 1U);
  EXPECT_EQ(call("is_running").value(), false);
  EXPECT_EQ(call("running_job").value(), nullptr);

  platform::set_fault_hook(nullptr);
  auto next = run({"t2"});
  ASSERT_TRUE(next) << next.error();
  // A new run does not inherit the earlier cancel.
  EXPECT_EQ((*next)[0]["cancelled"], false) << "every run gets a fresh flag";
  ASSERT_TRUE(run({"t1"}));
  EXPECT_FALSE(stored("t1")->last_run_cancelled);
}

TEST_F(RunCommandsTest, ARestoreAndABackupShareTheRunSlotAndItsCancel) {
  add_task("t1", "One");
  // Incremental mode keeps a.txt in the backup after it leaves the source, so it can be restored.
  ctx.state->config.lock().value()->tasks[0].mode = BackupMode::Incremental;  // a.txt stays in the backup
  ASSERT_TRUE(run({"t1"}));
  fs::remove(sb.path("src/One/a.txt"));
  // Restore request for a.txt of task t1, with version and destination left null.
  const Json restore_a{{"taskId", "t1"}, {"version", nullptr}, {"paths", {"a.txt"}}, {"destination", nullptr}};

  platform::set_fault_hook(&CopyGate::hook);
  auto restoring = std::async(std::launch::async, [&] { return call("restore", restore_a); });
  ASSERT_TRUE(CopyGate::wait_entered());
  EXPECT_EQ(call("is_running").value(), true);
  EXPECT_EQ(call("running_job").value(), (Json{{"kind", "restore"}}));
  auto backup = run({"t1"});
  ASSERT_FALSE(backup);
  // A backup is refused with kRestoreInProgress while a restore holds the shared slot, and a
  // second restore gets the same text.
  EXPECT_EQ(backup.error(), kRestoreInProgress);
  EXPECT_EQ(call("restore", restore_a).error(), kRestoreInProgress);
  // cancel_backup also cancels the running restore.
  EXPECT_EQ(call("cancel_backup").value(), nullptr);
  CopyGate::release();
  ASSERT_EQ(restoring.wait_for(20s), std::future_status::ready);
  auto cancelled = restoring.get();
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ((*cancelled)["cancelled"], true);
  EXPECT_EQ((*cancelled)["restored"], 0);
  // The cancelled restore restored nothing, left a.txt absent and left no .vellumbak.tmp file in
  // the source folder.
  EXPECT_FALSE(fs::exists(sb.path("src/One/a.txt")));
  for (const auto& e : fs::directory_iterator(sb.path("src/One"))) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".vellumbak.tmp")) << e.path();
  }
  ASSERT_TRUE((*cancelled)["logPath"].is_string());
  EXPECT_TRUE(read_text((*cancelled)["logPath"].get<std::string>()).contains("\"cancelled\": true"));
  EXPECT_EQ(call("is_running").value(), false);

  // The other way round: a backup holds the slot, a restore is refused with its text.
  CopyGate::entered = false;
  CopyGate::open = false;
  // c.txt gives the incremental backup a file to write, so it reaches the gate.
  sb.write("src/One/c.txt", "gamma");
  auto backing_up = std::async(std::launch::async, [&] { return run({"t1"}); });
  ASSERT_TRUE(CopyGate::wait_entered());
  EXPECT_EQ(call("restore", restore_a).error(), kRunInProgress);
  CopyGate::release();
  ASSERT_EQ(backing_up.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(backing_up.get());

  platform::set_fault_hook(nullptr);
  auto done = call("restore", restore_a);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["success"], true);
  EXPECT_EQ((*done)["restored"], 1);
  EXPECT_EQ(read_text(sb.path("src/One/a.txt")), "alpha");
  const auto progress = sink->named("restore-progress");
  ASSERT_FALSE(progress.empty());
  // The last restore-progress event names the restored file and the applying phase.
  EXPECT_EQ(progress.back().second["currentPath"], "a.txt");
  EXPECT_EQ(progress.back().second["phase"], "applying");
}

// What happened, in order: the runs' and read-backs' events beside each
// file the read-back opened.
struct Happenings {
  // seen is written both from the sink callback and from the fault hook, so every access takes the
  // mutex.
  static inline std::mutex mutex;
  static inline std::vector<std::string> seen;
  static void note(std::string what) {
    const std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::move(what));
  }
  // Notes each read-back file by name, then defers to CopyGate, which holds only at CopyGate::at.
  static int hook(platform::FaultPoint point, const fs::path& path) {
    if (point == platform::FaultPoint::ReadBack) note("read " + path.filename().string());
    return CopyGate::hook(point, path);
  }
  static std::vector<std::string> copy() {
    const std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
};

// The read-back after a run starts only once the run has given its
// summary; a run that starts meanwhile pauses it, and it goes on after that
// run's summary until the whole backup was read back.
TEST_F(RunCommandsTest, TheScrubFollowsTheRunsResultAndGivesWayToTheNextRun) {
  add_task("t", "Docs");
  sb.write("src/Docs/c.txt", "gamma");
  sb.write("src/Docs/d.txt", "delta");
  read_everything_back();
  Happenings::seen.clear();
  sink->on_emit = [](std::string_view event, const Json& /*payload*/) {
    if (event == "backup-summary" || event == "scrub-summary") Happenings::note(std::string(event));
  };
  // The first run writes every file, so its scrub finds nothing to read back and seen is just
  // backup-summary then scrub-summary.
  ASSERT_TRUE(run({"t"}));  // writes every file: nothing to read back yet
  ctx.state->scrub->wait_idle();
  EXPECT_EQ(Happenings::copy(), (std::vector<std::string>{"backup-summary", "scrub-summary"}));

  Happenings::seen.clear();
  // Holds the scrub at its first read-back instead of a copy.
  CopyGate::at = platform::FaultPoint::ReadBack;
  platform::set_fault_hook(&Happenings::hook);
  // This run writes nothing new, so its scrub has files to read back and its first read is held.
  ASSERT_TRUE(run({"t"}));
  ASSERT_TRUE(CopyGate::wait_entered()) << "nothing read back after the run";
  auto next = std::async(std::launch::async, [&] { return run({"t"}); });
  // The next run holds the slot and waits for the read-back to stop.
  for (int i = 0; i < 2000 && !call("is_running").value().get<bool>(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(call("is_running").value().get<bool>());
  CopyGate::release();
  ASSERT_EQ(next.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(next.get());
  ctx.state->scrub->wait_idle();
  platform::set_fault_hook(nullptr);

  const auto seen = Happenings::copy();
  // Expected order: the run's summary, the held read, the next run's summary, then the other reads
  // and a final scrub-summary.
  ASSERT_GE(seen.size(), 6u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen[0], "backup-summary");
  EXPECT_TRUE(seen[1].starts_with("read ")) << seen[1];
  EXPECT_EQ(seen[2], "backup-summary") << "the paused read-back read on during the run";
  EXPECT_EQ(seen.back(), "scrub-summary");
  std::set<std::string> read;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i].starts_with("read ")) continue;
    read.insert(seen[i].substr(5));
    // Every read after the second summary comes before the final scrub-summary.
    if (i > 2) EXPECT_LT(i, seen.size() - 1);
  }
  EXPECT_EQ(read, (std::set<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  // One job's end for the two runs: the paused one gave way to the newer.
  const auto scrubs = sink->named("scrub-summary");
  // Two scrub-summaries: one from the first run, and one ending the read-back that spanned the
  // second and third runs.
  ASSERT_EQ(scrubs.size(), 2u);
  EXPECT_EQ(scrubs.back().second["problems"], Json::array());
  EXPECT_EQ(scrubs.back().second["stopped"], false);
  // Reading the whole backup back sets the task's last_verified_at.
  EXPECT_TRUE(stored("t")->last_verified_at.has_value()) << "the whole backup was read back";
}

// Damage found after the run goes into that run's log and its own event;
// cancel_scrub stops the read-back alone.
TEST_F(RunCommandsTest, TheScrubReportsDamageToTheRunsLogAndCancelsAlone) {
  add_task("t", "Docs");
  read_everything_back();
  ASSERT_TRUE(run({"t"}));
  ctx.state->scrub->wait_idle();
  // Rot: other bytes of the same length and time (put back to the system's
  // own precision, which std::filesystem does not keep on Windows).
  const auto time = test::mtime_of(sb.path("dst/Docs/Docs/a.txt"));
  ASSERT_TRUE(time);
  // Same length as alpha, with the old modification time put back, so only reading the bytes can
  // find the change.
  sb.write("dst/Docs/Docs/a.txt", "alphx");
  ASSERT_TRUE(test::set_mtime(sb.path("dst/Docs/Docs/a.txt"), *time));
  auto answer = run({"t"});
  ASSERT_TRUE(answer) << answer.error();
  // The run itself succeeds; the damage shows only in the scrub that follows it.
  EXPECT_EQ((*answer)[0]["success"], true) << "the run's result is its own";
  ctx.state->scrub->wait_idle();
  const auto scrubs = sink->named("scrub-summary");
  ASSERT_EQ(scrubs.size(), 2u);
  const Json& found = scrubs.back().second;
  // Exactly one problem, naming a.txt, and its JSON text appears in the log the scrub-summary
  // points to.
  ASSERT_EQ(found["problems"].size(), 1u) << found.dump();
  EXPECT_TRUE(found["problems"][0].get<std::string>().contains("a.txt"));
  const std::string log = read_log(ctx.state->logs_dir, found["logPath"].get<std::string>()).value();
  // The log holds the problem as its JSON text (a Windows path's "\\" escaped).
  EXPECT_TRUE(log.contains(found["problems"][0].dump())) << log;

  CopyGate::at = platform::FaultPoint::ReadBack;
  platform::set_fault_hook(&CopyGate::hook);
  ASSERT_TRUE(run({"t"}));
  ASSERT_TRUE(CopyGate::wait_entered());
  // cancel_scrub runs on its own thread so the test can release the gate while the cancel is
  // pending.
  auto cancelled = std::async(std::launch::async, [&] { return call("cancel_scrub"); });
  // Polls up to about 2 seconds until the scrub has seen the stop request.
  for (int i = 0; i < 2000 && !ctx.state->scrub->stop_requested(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(ctx.state->scrub->stop_requested());
  CopyGate::release();
  ASSERT_EQ(cancelled.wait_for(20s), std::future_status::ready);
  // cancel_scrub answers true when there was a read-back to stop, and its scrub-summary reports
  // stopped.
  EXPECT_EQ(cancelled.get().value(), true);
  EXPECT_EQ(sink->named("scrub-summary").back().second["stopped"], true);
  // With no read-back left, cancel_scrub answers false.
  EXPECT_EQ(call("cancel_scrub").value(), false) << "nothing left to read back";
  EXPECT_EQ(call("is_running").value(), false);
}

TEST_F(RunCommandsTest, CancelAndWaitLetsACopyRemoveItsTemporaryFile) {
  add_task("t1", "One");
  // Several chunks, so the copy is cut off in the middle.
  sb.write("src/One/big.bin", std::string(2 * 1024 * 1024, 'x'));
  // Only big.bin is held, so a.txt and b.txt copy straight through.
  CopyGate::only_name = "big.bin";
  platform::set_fault_hook(&CopyGate::hook);
  const auto temp_files = [&] {
    int n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sb.path("dst"))) {
      n += entry.path().filename().string().ends_with(".vellumbak.tmp") ? 1 : 0;
    }
    return n;
  };
  auto running = std::async(std::launch::async, [&] { return run({"t1"}); });
  ASSERT_TRUE(CopyGate::wait_entered());
  // The held copy has its temporary file open in the target.
  ASSERT_EQ(temp_files(), 1) << "the held copy is writing its temporary file";

  // Within 50 ms the held copy cannot finish, so the call reports that the state did not become
  // idle.
  EXPECT_FALSE(cancel_and_wait_until_idle(*ctx.state, 50ms)) << "a copy held inside a chunk is not waited for longer";
  // Started before release, so it is already waiting when the copy resumes; true means the run
  // stopped and the slot is free.
  auto waited = std::async(std::launch::async, [&] { return cancel_and_wait_until_idle(*ctx.state, 20s); });
  CopyGate::release();
  ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(waited.get());
  EXPECT_EQ(call("is_running").value(), false);
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(running.get().value()[0]["cancelled"], true);

  // The cancelled copy removed its temporary file and never created big.bin.
  EXPECT_EQ(temp_files(), 0);
  EXPECT_FALSE(fs::exists(sb.path("dst/One/One/big.bin")));
  // With nothing running, even a zero wait succeeds.
  EXPECT_TRUE(cancel_and_wait_until_idle(*ctx.state, 0ms)) << "with no run there is nothing to wait for";
}

TEST_F(RunCommandsTest, CancelBetweenTasksLeavesTheFinishedOneAlone) {
  add_task("t1", "One");
  add_task("t2", "Two");
  // cancel_backup with nothing running answers null and changes nothing.
  EXPECT_EQ(call("cancel_backup").value(), nullptr) << "idle cancel is harmless";
  sink->on_emit = [&](std::string_view event, const Json&) {
    // Cancelling inside t1's summary event stops the run between tasks: t1 keeps its success and
    // t2 never starts.
    if (event == "backup-summary") (void)call("cancel_backup");
  };
  auto r = run({"t1", "t2"});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1U);
  EXPECT_EQ((*r)[0]["cancelled"], false);
  EXPECT_EQ((*r)[0]["success"], true);
  EXPECT_EQ(stored("t1")->last_result, LastResult::Success);
  EXPECT_FALSE(stored("t2")->last_run_at.has_value());
}

TEST_F(RunCommandsTest, FailuresStayInsideTheSummary) {
  add_task("t1", "One");
  add_task("t2", "Two");
  // With t1's source gone, that task fails with one error kept in its summary, and the command
  // itself still succeeds.
  fs::remove_all(sb.path("src/One"));
  auto r = run({"t1", "t2"});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2U);
  EXPECT_EQ((*r)[0]["failed"], 1);
  EXPECT_EQ((*r)[0]["errors"].size(), 1U);
  EXPECT_EQ(stored("t1")->last_result, LastResult::Failed);
  EXPECT_EQ((*r)[1]["success"], true) << "the next task still runs";
}

TEST_F(RunCommandsTest, OverlappingTasksAnywhereRefuseEveryRun) {
  add_task("t1", "One");
  add_task("t2", "Two");
  {
    auto cfg = ctx.state->config.lock();
    ASSERT_TRUE(cfg);
    BackupTask clash = (*cfg)->tasks[0];
    clash.id = "t3";
    clash.name = "Clash";
    clash.source = SourceSpec::from_path(sb.mkdir("elsewhere/One").string());
    // The clashing task is disabled and reads from elsewhere, yet shares t1's target; the overlap
    // check still counts it, so even a run of t2 alone is refused before anything is written.
    clash.enabled = false;
    (*cfg)->tasks.push_back(clash);
  }
  auto r = run({"t2"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "任务「Clash」和「One」的目标备份目录重叠，请分别选择不同的目标目录");
  EXPECT_FALSE(fs::exists(sb.path("dst/Two")));
  EXPECT_EQ(call("is_running").value(), false);
}

TEST_F(RunCommandsTest, AWorkerThatDiesLeavesTheStateIdle) {
  add_task("t1", "One");
  sink->on_emit = [](std::string_view event, const Json&) {
    // A throw from the summary event ends the worker; the command reports the exception text, and
    // the slot is freed for the next run.
    if (event == "backup-summary") throw std::runtime_error("window gone");
  };
  auto r = run({"t1"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "backup worker ended abnormally: window gone");
  EXPECT_EQ(call("is_running").value(), false);
  sink->on_emit = nullptr;
  EXPECT_TRUE(run({"t1"}));
}

TEST_F(RunCommandsTest, LogCommands) {
  auto missing = call("list_logs");
  // Before any run there is no logs folder, so list_logs fails with the system's error text.
  ASSERT_FALSE(missing) << "no logs folder yet";
#ifdef _WIN32
  // The system's own words, which differ between Windows versions (and Wine).
  EXPECT_TRUE(missing.error().ends_with(" (os error 3)")) << missing.error();
#else
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
#endif
  add_task("t1", "One");
  ASSERT_TRUE(run({"t1"}));
  auto logs = call("list_logs");
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 1U);
  auto text = call("read_log", Json{{"path", (*logs)[0]}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->get<std::string>().starts_with("Vellum Backup 运行日志\n"));
  // A path outside the logs folder, here the config file, is refused with kLogPathRefused.
  EXPECT_EQ(call("read_log", Json{{"path", (ctx.state->data_dir / "config.json").string()}}).error(), kLogPathRefused);
  // A missing required argument is reported with its key and the command's name.
  EXPECT_EQ(call("read_log").error(), "invalid args `path` for command `read_log`: missing required key `path`");
  EXPECT_EQ(call("run_tasks").error(),
            "invalid args `taskIds` for command `run_tasks`: missing required key `taskIds`");
}

}  // namespace
}  // namespace vellum
