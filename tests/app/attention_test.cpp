/*
 * Tests the desktop attention helpers: is_stale and stale_count over a table of task histories at
 * the fixed kNow, the tray titles, progress_percent, and run_alert over patched run summaries.
 * Each table case builds its input from its fields and reports its name when a check fails.
 */
#include "app/desktop/attention.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellum {
namespace {

// 2026-12-14 12:00 at UTC+8, the tests' zone.
constexpr platform::WallTime kNow{1'797'220'800, 0};

// Every schedule these tests build shares the same remaining fields; only the kind and the
// interval hours differ between cases.
std::optional<Schedule> every(ScheduleKind kind, std::optional<std::uint32_t> hours = std::nullopt) {
  return Schedule{kind, "21:00", std::vector<std::uint8_t>{1}, hours, "2026-01-01T00:00:00+08:00"};
}

TEST(StaleMarks, CountTwoSchedulePeriodsFromTheLastSuccess) {
  struct Case {
    const char* what;
    std::optional<Schedule> schedule;
    std::optional<std::string> last_success_at;
    std::optional<std::string> last_run_at;
    std::optional<LastResult> last_result;
    std::optional<std::string> saved_at;
    bool stale;
  };
  // Cases sit on both sides of two schedule periods. A daily task is fresh at exactly 48 hours
  // since its last success and stale one second later. The weekly cut lies between 13 and 15 days,
  // the 6-hour cut between 11 and 13 hours, and with no schedule between 6 and 8 days.
  const std::vector<Case> cases = {
      {"daily, 2 days to the second", every(ScheduleKind::Daily), "2026-12-12T12:00:00+08:00", {}, {}, {}, false},
      {"daily, just over 2 days", every(ScheduleKind::Daily), "2026-12-12T11:59:59+08:00", {}, {}, {}, true},
      {"weekly, 13 days", every(ScheduleKind::Weekly), "2026-12-01T12:00:00+08:00", {}, {}, {}, false},
      {"weekly, 15 days", every(ScheduleKind::Weekly), "2026-11-29T12:00:00+08:00", {}, {}, {}, true},
      {"every 6 hours, 11 hours",
       every(ScheduleKind::IntervalHours, 6),
       "2026-12-14T01:00:00+08:00",
       {},
       {},
       {},
       false},
      {"every 6 hours, 13 hours", every(ScheduleKind::IntervalHours, 6), "2026-12-13T23:00:00+08:00", {}, {}, {}, true},
      {"no schedule, 6 days", std::nullopt, "2026-12-08T12:00:00+08:00", {}, {}, {}, false},
      {"no schedule, 8 days", std::nullopt, "2026-12-06T12:00:00+08:00", {}, {}, {}, true},
      // A later failure does not refresh the mark.
      {"daily, failing since",
       every(ScheduleKind::Daily),
       "2026-12-10T12:00:00+08:00",
       "2026-12-14T11:00:00+08:00",
       LastResult::Failed,
       {},
       true},
      // A file from before lastSuccessAt: a successful last run is the last success.
      {"old file, last run a success",
       every(ScheduleKind::Daily),
       {},
       "2026-12-13T12:00:00+08:00",
       LastResult::Success,
       {},
       false},
      {"old file, failing for 3 days",
       every(ScheduleKind::Daily),
       {},
       "2026-12-11T12:00:00+08:00",
       LastResult::Failed,
       {},
       true},
      {"never succeeded, saved 3 days ago",
       every(ScheduleKind::Daily),
       {},
       "2026-12-14T11:00:00+08:00",
       LastResult::Partial,
       "2026-12-11T12:00:00+08:00",
       true},
      {"new, saved an hour ago", every(ScheduleKind::Daily), {}, {}, {}, "2026-12-14T11:00:00+08:00", false},
      {"nothing on record", every(ScheduleKind::Daily), {}, {}, {}, {}, false},
  };
  // tasks collects the enabled copies for the stale_count check at the end; want counts the cases
  // expected to be stale.
  std::vector<BackupTask> tasks;
  std::size_t want = 0;
  for (const auto& c : cases) {
    BackupTask t;
    t.name = c.what;
    t.schedule = c.schedule;
    t.last_success_at = c.last_success_at;
    t.last_run_at = c.last_run_at;
    t.last_result = c.last_result;
    t.saved_at = c.saved_at;
    EXPECT_EQ(is_stale(t, kNow), c.stale) << c.what;
    // The task is pushed before enabled is cleared, so stale_count sees each task enabled.
    tasks.push_back(t);
    if (c.stale) ++want;
    // A disabled task is not expected to run, so it is never marked.
    t.enabled = false;
    EXPECT_FALSE(is_stale(t, kNow)) << c.what;
  }
  EXPECT_EQ(stale_count(tasks, kNow), want);
}

TEST(StaleMarks, TrayTitleCountsStaleTasks) {
  EXPECT_EQ(tray_title(0), "Vellum Backup");
  EXPECT_EQ(tray_title(2), "Vellum Backup（2 个任务备份已过期）");
  EXPECT_EQ(running_tray_title(tray_title(0), 42), "Vellum Backup · 备份中 42%");
}

TEST(StaleMarks, TrayPercentIsByBytesAndNeverPastAHundred) {
  // 250 of 1000 bytes gives 25, and without a byte total the percent comes from item 1 of 4, also
  // 25.
  BackupProgress p{"t", "Docs", "applying", "a", 1, 4, 250, 1000, {}};
  EXPECT_EQ(progress_percent(p), 25);
  p.bytes_done = 999;
  EXPECT_EQ(progress_percent(p), 99) << "rounded down: 100 % only when done";
  p.bytes_done = 5000;
  EXPECT_EQ(progress_percent(p), 100);
  p.bytes_total = 0;  // nothing to copy: by items
  EXPECT_EQ(progress_percent(p), 25);
  p.phase = "planning";
  // While planning, no percent is known, so none is given.
  EXPECT_EQ(progress_percent(p), std::nullopt);
}

TEST(RunAlerts, OnlyFailedAndPartialRunsAlertWithTheFirstError) {
  // base is a failed run with nothing counted and no errors; each case changes only the fields in
  // its patch through update.
  const Json base = {{"taskId", "t"}, {"taskName", "文档"}, {"success", false}, {"cancelled", false},
                     {"copied", 0},   {"updated", 0},       {"deleted", 0},     {"skipped", 0},
                     {"failed", 0},   {"bytesCopied", 0},   {"durationMs", 5},  {"errors", Json::array()}};
  struct Case {
    const char* what;
    Json patch;
    std::optional<std::string> title;
    std::string body;
  };
  // Only failed and partial runs alert, with a body that quotes the first error. A failed run
  // without errors gets a fixed body, and a field of the wrong type gives no alert at all.
  const std::vector<Case> cases = {
      {"success", {{"success", true}, {"copied", 3}}, std::nullopt, ""},
      {"cancelled", {{"cancelled", true}, {"errors", {"已取消"}}}, std::nullopt, ""},
      {"failed with errors",
       {{"errors", {"源路径不存在: /home/me/Docs", "second"}}},
       "Vellum Backup 备份失败",
       "任务「文档」：源路径不存在: /home/me/Docs"},
      {"failed without errors", Json::object(), "Vellum Backup 备份失败", "任务「文档」未能完成，点击查看结果。"},
      {"partial",
       {{"copied", 2}, {"failed", 1}, {"errors", {"a.txt: Permission denied (os error 13)"}}},
       "Vellum Backup 备份部分成功",
       "任务「文档」：a.txt: Permission denied (os error 13)"},
      {"not a summary", {{"copied", "many"}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Json summary = base;
    summary.update(c.patch);
    const auto alert = run_alert(summary);
    // ASSERT ends the test on a mismatch, so *c.title below is only read when an alert exists.
    ASSERT_EQ(alert.has_value(), c.title.has_value()) << c.what;
    if (!alert) continue;
    EXPECT_EQ(alert->title, *c.title) << c.what;
    EXPECT_EQ(alert->body, c.body) << c.what;
  }
}

}  // namespace
}  // namespace vellum
