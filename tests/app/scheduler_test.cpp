/*
 * Exercises the backup scheduler: matching of schedule time text, which tasks `collect_due_tasks`
 * reports in an ordinary pass and in a catch-up pass, the keys it keeps in `fired_keys` so that a
 * minute or an interval window is reported once, clock-jump detection, the wake signal, and
 * pausing on battery. `SchedulerTest` pins the local zone to Shanghai (UTC+8) and points the
 * power-supply folder at a path in the sandbox that is never created, so results do not depend on
 * the host. Each test installs tasks through `set_tasks`, clears or reads `fired_keys`, and calls
 * `collect_due_tasks` with an instant built by `utc` or `shanghai`. `CatchUpTest` adds a table
 * runner that checks a catch-up pass reports at most one missed occurrence, and reports it only
 * once.
 */
#include "app/scheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/power.h"
#include "store/codec.h"
#include "support/env_override.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

// Switches the process's local zone for one test and restores it after.
// On Windows the C runtime reads the TZ variable (the clock follows it when
// set) but knows only "NAME[+-]hh[DST]" with its own fixed rules for the
// change: named zones and POSIX rules are for Linux.
class ZoneGuard {
 public:
  // `zone_` is built in place holding the TZ override before `apply()` runs, so `tzset` reads the
  // test zone rather than the previous one.
  explicit ZoneGuard(const char* zone) : zone_(std::in_place, "TZ", std::string(zone)) { apply(); }
  ~ZoneGuard() {
    // The override is ended before `apply()` so that `tzset` rereads TZ as it stands afterwards;
    // calling `apply()` while `zone_` still held the test zone would leave that zone in effect for
    // later tests.
    zone_.reset();
    apply();
  }
  // Copying is deleted so two guards can never both end the same override and reapply the zone.
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  static void apply() {
#ifdef _WIN32
    ::_tzset();
#else
    ::tzset();
#endif
  }
  // An optional so the destructor can end the override first and only then call `apply()`.
  std::optional<test::EnvOverride> zone_;
};

// Shanghai: UTC+8 the whole year round, so the fixed offset of a POSIX
// string is the same zone where the zone database is not at hand.
#ifdef _WIN32
constexpr const char* kShanghai = "CST-8";
#else
constexpr const char* kShanghai = "Asia/Shanghai";
#endif

// An instant given as a UTC calendar time.
platform::WallTime utc(int y, int mo, int d, int h, int mi, int s = 0) {
  // `tm` is zero-initialised, so `tm_isdst` and the other fields start at 0. `timegm` and
  // `_mkgmtime64` read the fields as UTC and ignore the zone set by `ZoneGuard`.
  std::tm tm{};
  // `tm` counts years from 1900 and months from 0, so `utc(2026, 12, 14, ...)` stores 126 and 11.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
#ifdef _WIN32
  return platform::WallTime{static_cast<std::int64_t>(::_mkgmtime64(&tm)), 0};
#else
  return platform::WallTime{static_cast<std::int64_t>(::timegm(&tm)), 0};
#endif
}

// An instant given as Shanghai wall-clock time (UTC+8, no daylight saving).
platform::WallTime shanghai(int y, int mo, int d, int h, int mi, int s = 0) {
  auto t = utc(y, mo, d, h, mi, s);
  // The same fields read as UTC are 8 hours too late for Shanghai: local 21:00 is 13:00 UTC, so 8
  // * 3600 = 28800 seconds are taken off.
  t.seconds -= 8 * 3600;
  return t;
}

// The task is enabled unless told otherwise, and its source and target are fixed paths, so two
// tasks differ only by id and schedule.
BackupTask task(std::string id, std::optional<Schedule> schedule, bool enabled = true) {
  BackupTask t;
  // The name is read from `id` before the next line moves `id` out; the source path then reads
  // `t.id`, not the moved-from parameter.
  t.name = "任务 " + id;
  t.id = std::move(id);
  t.source = SourceSpec::from_path("/src/" + t.id);
  t.target_dir = "/dst";
  t.schedule = std::move(schedule);
  t.enabled = enabled;
  return t;
}

// Schedule fields in the order these helpers fill them: kind, time, weekdays, interval hours,
// anchor; the fields a kind does not use are left empty.
Schedule daily(std::string time) { return Schedule{ScheduleKind::Daily, std::move(time), {}, {}, {}}; }
Schedule weekly(std::string time, std::vector<std::uint8_t> days) {
  return Schedule{ScheduleKind::Weekly, std::move(time), std::move(days), {}, {}};
}
Schedule interval(std::optional<std::uint32_t> hours, std::optional<std::string> anchor) {
  return Schedule{ScheduleKind::IntervalHours, {}, {}, hours, std::move(anchor)};
}

class SchedulerTest : public ::testing::Test {
 protected:
  // A machine without a battery, whatever the test runs on.
  SchedulerTest() : zone_(kShanghai), state_(AppState::open_in(box_.root())) {
    // This folder is never created. `OnBattery` shows that a missing folder counts as mains, so no
    // pass in these tests is paused for battery.
    platform::set_power_supply_dir(box_.path("no-power-supply"));
  }
  // Puts back the usual sysfs folder so later tests see the real power supply.
  ~SchedulerTest() override { platform::set_power_supply_dir("/sys/class/power_supply"); }

  void set_tasks(std::vector<BackupTask> tasks) {
    // `lock()` gives an empty result once the lock is poisoned; `ASSERT_TRUE` then stops only this
    // helper, not the calling test.
    auto cfg = state_->config.lock();
    ASSERT_TRUE(cfg.has_value());
    (*cfg)->tasks = std::move(tasks);
  }
  std::vector<std::string> due_ids(platform::WallTime now) {
    std::vector<std::string> ids;
    // An ordinary pass stores a key for each task it reports, so a second call in the same minute
    // returns nothing.
    for (const auto& d : collect_due_tasks(*state_, now)) ids.push_back(d.task_id);
    return ids;
  }
  std::set<std::string> keys() {
    auto k = state_->fired_keys.lock();
    // A poisoned lock reads as no keys, which lets `BrokenConfigurationLockGivesAnEmptyPass`
    // assert emptiness instead of failing.
    return k ? **k : std::set<std::string>{};
  }

  ZoneGuard zone_;
  test::Sandbox box_;
  std::shared_ptr<AppState> state_;
};

// `time_matches` compares hour and minute only: seconds in the text are ignored, leading zeros and
// one '+' per field are accepted, and 24 is no hour. 4294967305 is 2^32 + 9, so a reader that
// wrapped to 32 bits would take it as 9 and match; the expected false shows it does not.
TEST(TimeMatches, Forms) {
  struct Case {
    const char* text;
    int hour;
    int minute;
    bool want;
  };
  // The last two rows ask for hour or minute -1 against 4294967295, which is -1 once truncated to
  // 32 bits; a false result shows the text is not matched by wrapping.
  const Case cases[] = {
      {"09:05", 9, 5, true},
      {"9:5", 9, 5, true},
      {"09:05:30", 9, 5, true},
      {"21:00:30", 21, 0, true},
      {"+9:05", 9, 5, true},
      {"9:+5", 9, 5, true},
      {"0009:0005", 9, 5, true},
      {"00:00", 0, 0, true},
      {"09:06", 9, 5, false},
      {"24:00", 0, 0, false},
      {"7", 7, 0, false},
      {"", 0, 0, false},
      {"9", 9, 5, false},
      {":05", 9, 5, false},
      {"09:", 9, 5, false},
      {"9 :05", 9, 5, false},
      {"-9:05", 9, 5, false},
      {"++9:05", 9, 5, false},
      {"9:5a", 9, 5, false},
      {"4294967305:05", 9, 5, false},
      {"4294967295:0", -1, 0, false},
      {"0:4294967295", 0, -1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(time_matches(c.text, c.hour, c.minute), c.want) << '"' << c.text << "\" at " << c.hour << ':' << c.minute;
  }
}

TEST_F(SchedulerTest, DailyAndWeeklyFireOncePerMinute) {
  // 2026-12-14 is a Monday.
  struct Case {
    const char* what;
    Schedule schedule;
    platform::WallTime now;
    bool due;
  };
  // Weekdays count Sunday as 0, so Monday is 1 and Wednesday 3; 7 is not read as Sunday, and an
  // empty list never fires. A time with seconds matches anywhere in its minute.
  const std::vector<Case> cases = {
      {"daily at its minute", daily("21:00"), shanghai(2026, 12, 14, 21, 0, 0), true},
      {"daily late in its minute", daily("21:00"), shanghai(2026, 12, 14, 21, 0, 59), true},
      {"daily one minute late", daily("21:00"), shanghai(2026, 12, 14, 21, 1, 0), false},
      {"daily with seconds in its time", daily("21:00:30"), shanghai(2026, 12, 14, 21, 0, 10), true},
      {"daily unreadable time", daily("21h00"), shanghai(2026, 12, 14, 21, 0, 0), false},
      {"weekly on a listed day", weekly("08:30", {1, 3, 5}), shanghai(2026, 12, 14, 8, 30), true},
      {"weekly on Wednesday", weekly("08:30", {1, 3, 5}), shanghai(2026, 12, 16, 8, 30), true},
      {"weekly on an unlisted day", weekly("08:30", {1, 3, 5}), shanghai(2026, 12, 15, 8, 30), false},
      {"weekly on Sunday as 0", weekly("08:30", {0}), shanghai(2026, 12, 13, 8, 30), true},
      {"weekly with Sunday as 7", weekly("08:30", {7}), shanghai(2026, 12, 13, 8, 30), false},
      {"weekly with no days", weekly("08:30", {}), shanghai(2026, 12, 14, 8, 30), false},
      {"weekly at another time", weekly("08:30", {1}), shanghai(2026, 12, 14, 8, 31), false},
      // The local zone decides: 00:30 UTC on Monday is 08:30 in Shanghai.
      {"weekly follows local time", weekly("08:30", {1}), utc(2026, 12, 14, 0, 30), true},
  };
  for (const auto& c : cases) {
    set_tasks({task("t", c.schedule)});
    {
      // Each case starts with no reported keys. Otherwise "daily late in its minute" would find
      // the 21:00 key left by the case before it and report nothing.
      auto k = state_->fired_keys.lock();
      (*k)->clear();
    }
    // Each case has one task, so a due case gives exactly one id.
    const auto first = due_ids(c.now);
    EXPECT_EQ(first.size(), c.due ? 1u : 0u) << c.what;
    // Another pass in the same minute never reports it again.
    EXPECT_TRUE(due_ids(platform::WallTime{c.now.seconds, 0}).empty()) << c.what;
  }
}

TEST_F(SchedulerTest, SlotKeyNamesTheLocalMinute) {
  set_tasks({task("a", daily("21:00"))});
  ASSERT_EQ(due_ids(shanghai(2026, 12, 14, 21, 0, 5)).size(), 1u);
  // The key is the task id, a colon and the local minute as yyyymmddHHMM: 21:00:05 in Shanghai on
  // 2026-12-14 gives 202612142100, although it is 13:00 UTC.
  EXPECT_EQ(keys(), (std::set<std::string>{"a:202612142100"}));
  // The next day's occurrence is a new key.
  EXPECT_EQ(due_ids(shanghai(2026, 12, 15, 21, 0, 45)), std::vector<std::string>{"a"});
}

TEST_F(SchedulerTest, IncompleteOrDisabledSchedulesNeverFire) {
  const auto now = shanghai(2026, 12, 14, 21, 0);
  // `daily_without_time` is a schedule with no time at all, which differs from the unreadable
  // "21h00" tested above.
  Schedule daily_without_time = daily("x");
  daily_without_time.time.reset();
  Schedule weekly_without_days = weekly("21:00", {});
  weekly_without_days.weekdays.reset();
  // Each task but the last misses one requirement. It may be disabled or have no schedule, no
  // time, no weekday list or no interval. The hours may be 0 or 169, or the anchor may be missing
  // or lack the 'T' separator and an offset. Only "enabled" is due.
  set_tasks({
      task("disabled", daily("21:00"), false),
      task("no-schedule", std::nullopt),
      task("no-time", daily_without_time),
      task("no-days", weekly_without_days),
      task("no-hours", interval(std::nullopt, "2026-12-14T20:00:00+08:00")),
      task("zero-hours", interval(0, "2026-12-14T20:00:00+08:00")),
      task("too-many-hours", interval(169, "2026-12-07T21:00:00+08:00")),
      task("no-anchor", interval(1, std::nullopt)),
      task("bad-anchor", interval(1, "2026-12-14 20:00")),
      task("enabled", daily("21:00")),
  });
  EXPECT_EQ(due_ids(now), std::vector<std::string>{"enabled"});
}

// Window n starts anchor + n * 6 h and lasts one minute; the anchor itself (n = 0) never fires.
// 2026-12-21 08:00:01 is 168 hours after the anchor: 168 / 6 = 28.
TEST_F(SchedulerTest, IntervalWindowsFollowTheAnchor) {
  // Every 6 hours from 08:00: due 14:00:00-14:00:59, 20:00, 02:00 ..., never at 08:00.
  const std::string anchor = "2026-12-14T08:00:00+08:00";
  // Used in the expected key and, in the failure message, to show each case's offset from the
  // anchor (14:00 is 21600 s).
  const std::int64_t anchor_unix = shanghai(2026, 12, 14, 8, 0).seconds;
  struct Case {
    platform::WallTime now;
    std::optional<int> n;  // the interval number reported, if due
  };
  const Case cases[] = {
      {shanghai(2026, 12, 14, 7, 0), std::nullopt},
      {shanghai(2026, 12, 14, 8, 0), std::nullopt},
      {shanghai(2026, 12, 14, 8, 0, 30), std::nullopt},
      {shanghai(2026, 12, 14, 13, 59, 59), std::nullopt},
      {shanghai(2026, 12, 14, 14, 0, 0), 1},
      {shanghai(2026, 12, 14, 14, 0, 59), 1},
      {shanghai(2026, 12, 14, 14, 1, 0), std::nullopt},
      {shanghai(2026, 12, 14, 20, 0, 20), 2},
      {shanghai(2026, 12, 15, 2, 0, 0), 3},
      {shanghai(2026, 12, 21, 8, 0, 1), 28},
  };
  for (const auto& c : cases) {
    set_tasks({task("iv", interval(6, anchor))});
    {
      auto k = state_->fired_keys.lock();
      (*k)->clear();
    }
    const auto ids = due_ids(c.now);
    ASSERT_EQ(ids.size(), c.n ? 1u : 0u) << c.now.seconds - anchor_unix;
    if (c.n) {
      // Interval keys read "<id>:interval:<anchor seconds>:<hours>:<n>", so editing the anchor or
      // the period starts a new series of keys.
      EXPECT_EQ(keys(),
                (std::set<std::string>{"iv:interval:" + std::to_string(anchor_unix) + ":6:" + std::to_string(*c.n)}));
    }
  }
}

// "2026-12-14T00:00:00Z" is midnight UTC, so 01:00:10 UTC opens window 1; 01:00:30 falls in the
// same window, which is already reported.
TEST_F(SchedulerTest, IntervalsCountAbsoluteTimeWhateverTheAnchorsOffset) {
  // The same instant written with another offset gives the same windows.
  set_tasks({task("iv", interval(1, "2026-12-14T00:00:00Z"))});
  EXPECT_EQ(due_ids(utc(2026, 12, 14, 1, 0, 10)), std::vector<std::string>{"iv"});
  EXPECT_TRUE(due_ids(utc(2026, 12, 14, 1, 0, 30)).empty());
  // A fraction on the anchor is ignored.
  set_tasks({task("frac", interval(2, "2026-12-14T10:00:00.750+08:00"))});
  // The anchor is 10:00:00.750, and windows are 2 hours long. If the 0.75 s were kept, window 1
  // would open at 12:00:00.750 and 12:00:00 would miss it.
  EXPECT_EQ(due_ids(shanghai(2026, 12, 14, 12, 0, 0)), std::vector<std::string>{"frac"});
}

TEST_F(SchedulerTest, TwoTasksInOnePassComeInConfigurationOrder) {
  // "9:5" and "09:05" both match 09:05, while "9:06" does not; the due list follows the order of
  // the configuration, not the ids.
  set_tasks({task("b", daily("9:5")), task("skip", daily("9:06")), task("a", weekly("09:05", {1}))});
  const auto due = collect_due_tasks(*state_, shanghai(2026, 12, 14, 9, 5));
  ASSERT_EQ(due.size(), 2u);
  // An ordinary pass gives `missed` false and no `dueAt`; the JSON uses camelCase keys and writes
  // the missing `dueAt` as null.
  EXPECT_EQ(due[0], (ScheduleDue{"b", "任务 b", false, std::nullopt}));
  EXPECT_EQ(due[1], (ScheduleDue{"a", "任务 a", false, std::nullopt}));
  EXPECT_EQ(to_json(due[0]).dump(), R"({"taskId":"b","taskName":"任务 b","missed":false,"dueAt":null})");
}

// The set is cleared only when it holds more than 500 keys, and this happens before the pass looks
// at any task.
TEST_F(SchedulerTest, MoreThan500KeysAreForgottenBeforeThePass) {
  set_tasks({task("t", daily("21:00"))});
  const auto now = shanghai(2026, 12, 14, 21, 0);
  ASSERT_EQ(due_ids(now).size(), 1u);
  {
    auto k = state_->fired_keys.lock();
    // The first pass left one key, so 499 fillers bring the count to exactly 500.
    for (int i = 0; i < 499; ++i) (*k)->insert("filler:" + std::to_string(i));
    ASSERT_EQ((*k)->size(), 500u);
  }
  // 500 keys are kept: the occurrence is still known.
  EXPECT_TRUE(due_ids(now).empty());
  {
    auto k = state_->fired_keys.lock();
    (*k)->insert("filler:last");
  }
  // 501 keys: the set is emptied first, so the open minute is reported again.
  EXPECT_EQ(due_ids(now), std::vector<std::string>{"t"});
  // After the clear, only the key of this pass remains; the 500 old keys are gone.
  EXPECT_EQ(keys().size(), 1u);
}

TEST_F(SchedulerTest, TaskEnabledDuringItsMinuteIsReportedByTheNextPass) {
  // A disabled task stores no key, so enabling it in the same minute lets the next pass report it.
  auto t = task("t", daily("21:00"), false);
  set_tasks({t});
  EXPECT_TRUE(due_ids(shanghai(2026, 12, 14, 21, 0, 5)).empty());
  t.enabled = true;
  set_tasks({t});
  EXPECT_EQ(due_ids(shanghai(2026, 12, 14, 21, 0, 25)), std::vector<std::string>{"t"});
}

TEST_F(SchedulerTest, BrokenConfigurationLockGivesAnEmptyPass) {
  set_tasks({task("t", daily("21:00"))});
  try {
    // The held lock is released during unwinding from the throw, which leaves the configuration
    // lock poisoned for every later pass.
    auto cfg = state_->config.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  // A pass that cannot read the configuration reports nothing and stores no key.
  EXPECT_TRUE(due_ids(shanghai(2026, 12, 14, 21, 0)).empty());
  EXPECT_TRUE(keys().empty());
}

// A task as it stands after its last run (or, with `ran` empty, its last save).
BackupTask ran_at(std::string id, Schedule schedule, std::optional<std::string> ran,
                  std::optional<std::string> saved = std::nullopt, bool enabled = true) {
  auto t = task(std::move(id), std::move(schedule), enabled);
  // `last_run_at` and `saved_at` are date-time text with an offset.
  t.last_run_at = std::move(ran);
  t.saved_at = std::move(saved);
  return t;
}

struct CatchUpCase {
  const char* what;
  BackupTask task;
  platform::WallTime now;
  // An empty `due_at` means the catch-up pass must report nothing for this case.
  std::optional<std::string> due_at;  // the missed occurrence reported, if any
};

class CatchUpTest : public SchedulerTest {
 protected:
  // For each case, the runner installs the single task, clears the keys and checks that an
  // ordinary pass reports nothing. It then checks that a catch-up pass reports the expected missed
  // occurrence, and that a second catch-up a minute later does not repeat it.
  void expect_catch_up(const std::vector<CatchUpCase>& cases) {
    for (const auto& c : cases) {
      set_tasks({c.task});
      {
        auto k = state_->fired_keys.lock();
        (*k)->clear();
      }
      // An ordinary pass never reports a missed occurrence.
      EXPECT_TRUE(collect_due_tasks(*state_, c.now).empty()) << c.what;
      const auto due = collect_due_tasks(*state_, c.now, Pass::CatchUp);
      ASSERT_EQ(due.size(), c.due_at ? 1u : 0u) << c.what;
      if (!c.due_at) continue;
      EXPECT_EQ(due[0], (ScheduleDue{"t", "任务 t", true, c.due_at})) << c.what;
      // One reminder, however many occurrences were missed and however often
      // the program catches up again.
      EXPECT_TRUE(collect_due_tasks(*state_, platform::WallTime{c.now.seconds + 60, 0}, Pass::CatchUp).empty())
          << c.what;
    }
  }
};

// The occurrence reported is the latest one after the later of last run and save, at or before
// now. With Mon/Wed/Fri at 08:30, a run on Monday the 7th and now Sunday the 13th, Wednesday the
// 9th and Friday the 11th were missed; only the 11th is reported. A save after the missed
// occurrence ("enabled again this morning") suppresses it, as does a now before the last run.
TEST_F(CatchUpTest, RemindsOnceOfTheLastOccurrenceMissedSinceTheLastRunOrSave) {
  // 2026-12-14 is a Monday; the zone is Shanghai (UTC+8).
  expect_catch_up({
      {"daily, off over two evenings", ran_at("t", daily("21:00"), "2026-12-12T21:05:00+08:00"),
       shanghai(2026, 12, 14, 9, 0), "2026-12-13T21:00:00+08:00"},
      {"daily, ran after its last occurrence", ran_at("t", daily("21:00"), "2026-12-13T21:03:00+08:00"),
       shanghai(2026, 12, 14, 9, 0), std::nullopt},
      {"daily, run by hand before the occurrence", ran_at("t", daily("21:00"), "2026-12-13T20:00:00+08:00"),
       shanghai(2026, 12, 13, 23, 0), "2026-12-13T21:00:00+08:00"},
      {"daily, asleep for 3 days", ran_at("t", daily("21:00"), "2026-12-10T21:01:00+08:00"),
       shanghai(2026, 12, 13, 21, 30), "2026-12-13T21:00:00+08:00"},
      {"weekly, off from Monday to Sunday", ran_at("t", weekly("08:30", {1, 3, 5}), "2026-12-07T09:00:00+08:00"),
       shanghai(2026, 12, 13, 10, 0), "2026-12-11T08:30:00+08:00"},
      {"weekly, no listed day since the run", ran_at("t", weekly("08:30", {1}), "2026-12-07T09:00:00+08:00"),
       shanghai(2026, 12, 13, 10, 0), std::nullopt},
      {"interval, several windows missed",
       ran_at("t", interval(6, "2026-12-14T08:00:00+08:00"), "2026-12-14T14:10:00+08:00"), shanghai(2026, 12, 15, 3, 0),
       "2026-12-15T02:00:00+08:00"},
      {"interval, nothing before the first period ends",
       ran_at("t", interval(6, "2026-12-14T08:00:00+08:00"), std::nullopt, "2026-12-14T08:00:00+08:00"),
       shanghai(2026, 12, 14, 13, 0), std::nullopt},
      {"never ran, saved before the occurrence", ran_at("t", daily("21:00"), std::nullopt, "2026-12-13T10:00:00+08:00"),
       shanghai(2026, 12, 14, 9, 0), "2026-12-13T21:00:00+08:00"},
      {"never ran, no time of saving on record", ran_at("t", daily("21:00"), std::nullopt),
       shanghai(2026, 12, 14, 9, 0), std::nullopt},
      {"disabled meanwhile, enabled again this morning",
       ran_at("t", daily("21:00"), "2026-12-10T21:01:00+08:00", "2026-12-14T08:00:00+08:00"),
       shanghai(2026, 12, 14, 9, 0), std::nullopt},
      {"disabled now", ran_at("t", daily("21:00"), "2026-12-10T21:01:00+08:00", std::nullopt, false),
       shanghai(2026, 12, 14, 9, 0), std::nullopt},
      {"clock set back before the last run", ran_at("t", daily("21:00"), "2026-12-14T21:05:00+08:00"),
       shanghai(2026, 12, 12, 22, 0), std::nullopt},
      {"unreadable schedule", ran_at("t", daily("21h00"), "2026-12-10T21:01:00+08:00"), shanghai(2026, 12, 14, 9, 0),
       std::nullopt},
  });
}

TEST_F(CatchUpTest, InTheDueMinuteItIsAnOnTimeReminderAndTasksKeepTheirOrder) {
  set_tasks({
      ran_at("late", weekly("08:00", {1}), "2026-12-07T08:01:00+08:00"),
      ran_at("now", daily("09:05"), "2026-12-13T09:06:00+08:00"),
      ran_at("fine", daily("07:00"), "2026-12-14T07:02:00+08:00"),
  });
  // The catch-up pass is at 09:05:20 on Monday. "late" missed Monday 08:00 and "now" is in its own
  // minute; "fine" already ran at 07:02, after today's 07:00.
  const auto due = collect_due_tasks(*state_, shanghai(2026, 12, 14, 9, 5, 20), Pass::CatchUp);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0], (ScheduleDue{"late", "任务 late", true, "2026-12-14T08:00:00+08:00"}));
  // A task whose minute is open is reported on time, with no `dueAt`. Its key is the ordinary one,
  // so an ordinary pass at 09:05:40 reports nothing.
  EXPECT_EQ(due[1], (ScheduleDue{"now", "任务 now", false, std::nullopt}));
  EXPECT_EQ(to_json(due[0]).dump(),
            R"({"taskId":"late","taskName":"任务 late","missed":true,"dueAt":"2026-12-14T08:00:00+08:00"})");
  // The on-time key is the one an ordinary pass of that minute uses.
  EXPECT_TRUE(collect_due_tasks(*state_, shanghai(2026, 12, 14, 9, 5, 40)).empty());
}

#ifndef _WIN32
// Daylight saving by the zone's own rules: a Windows process takes those
// from the system's zone, never from a TZ string.
TEST_F(SchedulerTest, ClockSetBackRepeatsTheMinuteWithTheSameKey) {
  // On 2026-10-25, 00:30 UTC is 02:30 CEST (+2) and 01:30 UTC is 02:30 CET (+1). Both give the key
  // `t:202610250230`, so the repeated minute is reported once.
  ZoneGuard berlin("Europe/Berlin");
  // 2026-10-25: 03:00 CEST falls back to 02:00 CET, so 02:30 happens twice.
  set_tasks({task("t", daily("02:30"))});
  EXPECT_EQ(due_ids(utc(2026, 10, 25, 0, 30)), std::vector<std::string>{"t"});
  EXPECT_TRUE(due_ids(utc(2026, 10, 25, 1, 30)).empty());
  EXPECT_EQ(keys(), (std::set<std::string>{"t:202610250230"}));
}

TEST_F(CatchUpTest, AcrossDaylightSavingChanges) {
  // A POSIX rule: CET is UTC+1 and CEST is UTC+2, from the last Sunday of March (at the default
  // 02:00) to the last Sunday of October at 03:00. In the interval case, the anchor 00:00+01 is
  // 23:00 UTC; +2 h is 01:00 UTC = 03:00 CEST, and +4 h is 03:00 UTC = 05:00 CEST, the last window
  // before 03:10 UTC.
  ZoneGuard cet("CET-1CEST,M3.5.0,M10.5.0/3");
  expect_catch_up({
      // Off from Saturday to Monday across the spring change: the occurrence
      // keeps its wall-clock time and takes the new offset.
      {"daily across the spring change", ran_at("t", daily("09:00"), "2026-03-28T09:05:00+01:00"),
       utc(2026, 3, 30, 6, 0), "2026-03-29T09:00:00+02:00"},
      // 02:30 does not exist on 2026-03-29: that day has no occurrence.
      {"daily in the skipped hour", ran_at("t", daily("02:30"), "2026-03-28T02:31:00+01:00"), utc(2026, 3, 29, 10, 0),
       std::nullopt},
      // 02:30 happens twice on 2026-10-25; a run after the first one covers both.
      {"daily in the repeated hour", ran_at("t", daily("02:30"), "2026-10-25T02:31:00+02:00"), utc(2026, 10, 25, 4, 0),
       std::nullopt},
      {"daily in the repeated hour, not run", ran_at("t", daily("02:30"), "2026-10-24T02:31:00+02:00"),
       utc(2026, 10, 25, 4, 0), "2026-10-25T02:30:00+02:00"},
      // Intervals count absolute time: from 00:00 CET every 2 hours is 03:00 and 05:00 CEST.
      {"interval across the spring change",
       ran_at("t", interval(2, "2026-03-29T00:00:00+01:00"), "2026-03-29T00:00:00+01:00"), utc(2026, 3, 29, 3, 10),
       "2026-03-29T05:00:00+02:00"},
      {"weekly on the autumn Sunday", ran_at("t", weekly("20:00", {0}), "2026-10-18T20:10:00+02:00"),
       utc(2026, 10, 26, 8, 0), "2026-10-25T20:00:00+01:00"},
  });
}
#endif

// `jumped` compares how far the wall clock moved with how far the monotonic clock moved. Examples:
// +45 s against +45 s is no jump; +22 s against +20 s is none; +3 days + 20 s against +20 s is a
// jump; a day back is none; +620 s against +20 s is a jump.
TEST(ClockJumps, SuspendsAndClocksPutForwardAreJumpsClocksPutBackAreNot) {
  struct Step {
    const char* what;
    std::int64_t wall_s;
    std::int64_t monotonic_ms;
    bool jumped;
  };
  const Step steps[] = {
      {"first reading", 1'000'000, 5'000, false},
      {"an ordinary pass", 1'000'020, 25'000, false},
      {"a late pass under load", 1'000'065, 70'000, false},
      {"a small correction forward", 1'000'087, 90'000, false},
      {"a suspend of 3 days", 1'000'087 + 3 * 86'400 + 20, 110'000, true},
      {"a pass after it", 1'000'087 + 3 * 86'400 + 40, 130'000, false},
      {"the clock set back a day", 1'000'087 + 2 * 86'400 + 60, 150'000, false},
      {"the clock set forward 10 minutes", 1'000'087 + 2 * 86'400 + 680, 170'000, true},
  };
  // One `ClockJumps` carries each reading into the next step, so the rows must run in order.
  ClockJumps jumps;
  for (const auto& step : steps) {
    EXPECT_EQ(jumps.jumped(platform::WallTime{step.wall_s, 0}, step.monotonic_ms), step.jumped) << step.what;
  }
}

TEST(SchedulerWake, ARequestEndsTheWaitOnceAndIsThenForgotten) {
  SchedulerWake wake;
  // With no request, `wait` returns false once the timeout ends.
  EXPECT_FALSE(wake.wait(std::chrono::milliseconds(1)));
  wake.request_catch_up();
  // A pending request ends the wait at once with true; without it, this line would block for 30
  // seconds. The next wait shows that the request was used up.
  EXPECT_TRUE(wake.wait(std::chrono::seconds(30)));
  EXPECT_FALSE(wake.wait(std::chrono::milliseconds(1)));
}

#ifndef _WIN32  // Windows asks the system itself, which a test cannot set
// A fake power supply folder: a mains adapter and a battery.
void set_power(const test::Sandbox& box, bool mains_online, const char* battery_status) {
  // Each supply is a folder with a "type" file; the adapter adds "online" and the battery adds
  // "status", the way the Linux power_supply class lays them out.
  box.write("power/AC/type", "Mains\n");
  box.write("power/AC/online", mains_online ? "1\n" : "0\n");
  box.write("power/BAT0/type", "Battery\n");
  box.write("power/BAT0/status", std::string(battery_status) + "\n");
  // Every later `on_battery` call reads this folder until another one is set.
  platform::set_power_supply_dir(box.path("power"));
}

TEST(OnBattery, OnlyADischargingBatteryWithoutMainsCounts) {
  test::Sandbox box;
  struct Case {
    bool mains;
    const char* battery;
    bool on_battery;
  };
  // Mains off with "Not charging" is not on battery; only "Discharging" with mains off counts.
  for (const Case c : {Case{true, "Charging", false}, Case{false, "Discharging", true}, Case{true, "Full", false},
                       Case{false, "Not charging", false}}) {
    set_power(box, c.mains, c.battery);
    EXPECT_EQ(platform::on_battery(), c.on_battery) << c.battery;
  }
  platform::set_power_supply_dir(box.path("none"));
  EXPECT_FALSE(platform::on_battery()) << "no power supply at all is mains";
  // Puts back the usual sysfs folder, since this plain test has no fixture destructor to do it.
  platform::set_power_supply_dir("/sys/class/power_supply");
}

// On battery nothing falls due and nothing is kept as reported; back on
// mains the wait gives one catch-up reminder, however many occurrences it
// spanned. The setting switched off lets them through.
TEST_F(SchedulerTest, OnBatteryRemindersWaitForMainsAndComeOnceAsMissed) {
  set_power(box_, false, "Discharging");
  // An hourly interval from 08:00, saved at 08:00: windows open at 09:00, 10:00, 11:00 and so on.
  BackupTask t = task("t", interval(1, "2026-12-14T08:00:00+08:00"));
  t.saved_at = "2026-12-14T08:00:00+08:00";
  set_tasks({t});
  // On battery, window 1 at 09:00:10 is not reported. A catch-up at 11:00:10 reports nothing
  // either, and no key is stored, so nothing is lost.
  EXPECT_TRUE(due_ids(shanghai(2026, 12, 14, 9, 0, 10)).empty());
  EXPECT_TRUE(collect_due_tasks(*state_, shanghai(2026, 12, 14, 11, 0, 10), Pass::CatchUp).empty());
  EXPECT_TRUE(keys().empty());
  // `power_status` gives an empty result on failure; here it must exist and show that passes are
  // paused.
  auto status = power_status(*state_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->paused);

  set_power(box_, true, "Charging");
  // Back on mains at 11:30, the catch-up covers windows 1 to 3, but reports only the last one, at
  // 11:00, once.
  const auto due = collect_due_tasks(*state_, shanghai(2026, 12, 14, 11, 30), Pass::CatchUp);
  ASSERT_EQ(due.size(), 1U);
  EXPECT_TRUE(due[0].missed);
  EXPECT_EQ(due[0].due_at, "2026-12-14T11:00:00+08:00") << "the last occurrence only";
  EXPECT_TRUE(collect_due_tasks(*state_, shanghai(2026, 12, 14, 11, 31), Pass::CatchUp).empty());

  set_power(box_, false, "Discharging");
  (*state_->config.lock())->settings.pause_on_battery = false;
  // With `pause_on_battery` off, the ordinary pass at 12:00:10 reports window 4 even on battery.
  EXPECT_EQ(due_ids(shanghai(2026, 12, 14, 12, 0, 10)), std::vector<std::string>{"t"});
  EXPECT_FALSE(power_status(*state_)->paused);
  platform::set_power_supply_dir("/sys/class/power_supply");
}
#endif

}  // namespace
}  // namespace vellum
