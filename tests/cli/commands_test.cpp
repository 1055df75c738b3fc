/*
 * Tests the command-line layer: resolve_tasks turns names or ids into task ids, and RunView with
 * progress_line, plan_line and summary_lines formats a run. local_time_text and log_line reduce a
 * log file to one listing line. RunView takes a clock function, so the loop can advance time in
 * fixed steps and check when lines are written. InZone pins TZ so that local times are the same on
 * every machine.
 */
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "cli/log_lines.h"
#include "cli/run_view.h"

namespace vellum::cli {
namespace {

TEST(ResolveTasks, NamesAndIdsInTheOrderGiven) {
  const Json tasks = Json::parse(R"([{"id":"1","name":"Docs"},{"id":"2","name":"Pics"},{"id":"3","name":"Pics"},
                                    {"id":"4","name":"1"}])");
  struct Case {
    std::vector<std::string> wanted;
    std::vector<std::string> ids;
    std::string error;
  };
  // Ids are matched before names, and a name matched in another case counts only when exactly one
  // task has it. Errors are compared by prefix; the unknown-task error lists every task name in
  // order.
  const std::vector<Case> cases = {
      {{"Pics", "Docs"}, {}, "more than one task is named `Pics`"},
      {{"3", "Docs"}, {"3", "1"}, ""},
      {{"1"}, {"1"}, ""},  // an id wins over another task's name
      {{"Docs", "Nope"}, {}, "unknown task `Nope` (tasks: Docs, Pics, Pics, 1)"},
      {{"docs"}, {"1"}, ""},  // one task answers to it in another case
      {{"pics"}, {}, "more than one task is named `pics`"},
  };
  for (const auto& c : cases) {
    auto got = resolve_tasks(tasks, c.wanted);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.ids);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    }
  }
}

TEST(ResolveTasks, UnknownNameWithoutTasksSaysThereAreNone) {
  // With no tasks at all, the error says so instead of printing an empty list.
  auto got = resolve_tasks(Json::array(), {"Docs"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "unknown task `Docs` (there are no tasks)");
}

TEST(RunView, ProgressLineShowsItemsBytesRateAndTimeLeftWithinTheWidth) {
  const Json p = Json::parse(R"({"taskId":"1","taskName":"文档","phase":"applying","currentPath":"a/big.iso",
                                 "done":5,"total":10,"bytesDone":1048576,"bytesTotal":4194304,"elapsedMs":2500,
                                 "bytesPerSecond":524288,"etaMs":5500,"stalledMs":null})");
  // The 20-cell bar follows bytes, not items: 1 MiB of 4 MiB is 25%, which is 5 cells. The eta of
  // 5500 ms shows as 0:06, and 524288 B/s shows as 512.0 KiB/s.
  EXPECT_EQ(progress_line(p, 0), "文档  [#####---------------]  5/10 items  1.0 MiB/4.0 MiB  512.0 KiB/s  0:06 left");
  Json early = p;
  early["etaMs"] = nullptr;
  early["bytesPerSecond"] = 0;
  // A null eta and a rate of 0 leave both fields out.
  EXPECT_EQ(progress_line(early, 0), "文档  [#####---------------]  5/10 items  1.0 MiB/4.0 MiB")
      << "no rate and no time left before the core has measured them";
  Json stalled = p;
  stalled["stalledMs"] = 31400;
  // 31400 ms shows as 31 seconds, and the stall note naming the current path takes the place of
  // the rate and time left.
  EXPECT_EQ(progress_line(stalled, 0),
            "文档  [#####---------------]  5/10 items  1.0 MiB/4.0 MiB  已 31 秒无进展：a/big.iso");
  // Cut at the width, counting the wide characters twice and never halving one.
  EXPECT_EQ(progress_line(p, 5), "文档 ");
  EXPECT_EQ(progress_line(p, 3), "文");
  Json planning = p;
  planning["phase"] = "planning";
  EXPECT_EQ(progress_line(planning, 0), "文档  planning…");
  EXPECT_EQ(plan_line(Json::parse(R"({"taskId":"1","taskName":"文档","folders":120,"files":34000})"), 0),
            "文档  planning… 120 folders, 34000 files");
}

// Written to a file, a run's progress is a line every few seconds, never a redraw.
TEST(RunView, PlainOutputGetsALineEveryFiveSeconds) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The clock starts an hour in, so that the view's first time reading is not the zero time point.
  RunView view(out, false, 0, [&] { return now; });
  Json p = Json::parse(R"({"taskId":"1","taskName":"Docs","phase":"applying","currentPath":"x","done":1,
                          "total":200,"bytesDone":0,"bytesTotal":0,"bytesPerSecond":0,"etaMs":null})");
  view.on_plan_progress(Json::parse(R"({"taskId":"1","taskName":"Docs","folders":3,"files":40})"));
  // Lines appear at 5 s (done 50) and 10 s (done 100); the updates in between and the plan
  // progress write nothing.
  for (int tenth = 1; tenth <= 120; ++tenth) {  // 12 s of progress, ten a second
    now += std::chrono::milliseconds(100);
    p["done"] = static_cast<std::uint64_t>(tenth);
    view.on_progress(p);
  }
  view.on_summary(Json::parse(R"({"taskId":"1","taskName":"Docs","success":true,"cancelled":false,"copied":1,
                                   "updated":0,"deleted":0,"skipped":0,"failed":0,"bytesCopied":0,
                                   "durationMs":12000,"errors":[],"logPath":null})"));
  // The view has written into the temporary file, so it is rewound before the text is read back.
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text.push_back(static_cast<char>(c));
  std::fclose(out);
  EXPECT_EQ(text,
            "Docs  [#####---------------]  50/200 items  0 B/0 B\n"
            "Docs  [##########----------]  100/200 items  0 B/0 B\n"
            "Docs: success, 1 copied, 0 updated, 0 deleted, 0 skipped, 0 failed, 0 B in 0:12\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(RunView, SummaryNamesTheOutcomeAndListsErrors) {
  const Json s = Json::parse(R"({"taskId":"1","taskName":"Docs","success":true,"cancelled":false,"copied":2,"updated":1,
                                 "deleted":0,"skipped":0,"failed":1,"bytesCopied":2048,"durationMs":61500,
                                 "errors":["a: denied"],"logPath":null})");
  // success true with one failure reads as partial; 61500 ms shows as 1:02, and 2048 bytes as 2.0
  // KiB.
  EXPECT_EQ(summary_lines(s),
            "Docs: partial, 2 copied, 1 updated, 0 deleted, 0 skipped, 1 failed, 2.0 KiB in 1:02\n  a: denied\n");
  // From an hour up, the hours get their own field: 3725 s is 1:02:05.
  EXPECT_EQ(format_duration(3725), "1:02:05");

  // Creates and updates went through while the guard held the deletions
  // back: a partial run, as the task records it.
  Json guarded = s;
  guarded["failed"] = 0;
  guarded["errors"] = Json::array();
  guarded["deletionGuard"] = Json::parse(R"({"deletions":42,"backupEntries":50,"percent":84,"limitPercent":50})");
  // The deletion guard alone makes the run partial, with no failures or errors.
  EXPECT_EQ(outcome_of(guarded), LastResult::Partial);
  EXPECT_TRUE(summary_lines(guarded).starts_with("Docs: partial,")) << summary_lines(guarded);
}

// Local time in a fixed zone for the length of a test.
class InZone {
 public:
  explicit InZone(const char* tz) {
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    set_zone(tz);
  }
  ~InZone() { set_zone(old_ ? old_->c_str() : nullptr); }

 private:
  static void set_zone(const char* tz) {
#ifdef _WIN32
    // A null zone is written as an empty TZ on this path.
    _putenv_s("TZ", tz != nullptr ? tz : "");
    _tzset();
#else
    if (tz != nullptr)
      setenv("TZ", tz, 1);
    else
      unsetenv("TZ");
    tzset();
#endif
  }

  std::optional<std::string> old_;
};

TEST(LogLines, TimeTaskAndOutcomeInOneLineWithoutFractions) {
  InZone zone("UTC0");
  // Under UTC0, 23:15 at +08:00 becomes 15:15, and the fraction is dropped; the T separator is
  // also accepted.
  EXPECT_EQ(local_time_text("2026-12-13 23:15:00.123456700 +08:00"), "2026-12-13 15:15:00");
  EXPECT_EQ(local_time_text("2026-12-13T23:15:00.5+08:00"), "2026-12-13 15:15:00");
  // Text that does not parse comes back unchanged.
  EXPECT_EQ(local_time_text("not a time"), "not a time");

  const std::string header = "Vellum Backup 运行日志\n时间: 2026-12-13 23:15:00.123456700 +08:00\n任务: 文档\n\n";
  const std::string run = R"({"taskId":"1","taskName":"文档","success":true,"cancelled":false,"copied":1,"updated":0,
    "deleted":0,"skipped":0,"failed":0,"bytesCopied":1,"durationMs":5,"errors":[],"logPath":null,
    "deletionGuard":{"deletions":42,"backupEntries":50,"percent":84,"limitPercent":50}})";
  const std::string restore = R"({"taskId":"1","taskName":"文档","success":true,"cancelled":false,"restored":3,
    "skipped":0,"conflicts":2,"failed":0,"bytes":9,"durationMs":5,"errors":[],"conflictPaths":["a","b"],
    "destination":"/x","logPath":null})";
  struct Case {
    std::string content;
    std::string line;
  };
  // The listing takes its time and task from the header and an outcome from the JSON summary: the
  // deletion guard gives partial, and restore conflicts gives its own word. With no summary there
  // is no outcome, and with no header only the file name remains.
  const std::vector<Case> cases = {
      {header + run + "\n", "2026-12-13 15:15:00  文档  partial  x.log"},
      {header + restore + "\n", "2026-12-13 15:15:00  文档  restore conflicts  x.log"},
      {header, "2026-12-13 15:15:00  文档  x.log"},  // still being written
      {"", "x.log"},                                 // unreadable
  };
  for (const auto& c : cases) EXPECT_EQ(log_line("/logs/x.log", c.content), c.line);
}

}  // namespace
}  // namespace vellum::cli
