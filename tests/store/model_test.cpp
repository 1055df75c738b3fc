/*
 * Checks the model's defaults and prepare_task, the step a task goes through before it is stored.
 * default_settings supplies the exclude list and flags. default_task_name derives a name from the
 * last part of the source path. prepare_task assigns missing ids, stamps the save time, names
 * blank names, checks interval hours and anchors an interval schedule only once.
 */
#include "store/model.h"

#include <gtest/gtest.h>

#include "store/time_text.h"

namespace vellum {
namespace {

TEST(Defaults, SettingsListThirteenPatternsInOrderAndFlagsOff) {
  const auto s = default_settings();
  const std::vector<std::string> expected = {"node_modules", ".git",   ".svn",      "__pycache__", ".venv",
                                             "venv",         "target", "Thumbs.db", "desktop.ini", ".DS_Store",
                                             "*.tmp",        "~$*",    "*.part"};
  // Vector equality checks both the thirteen patterns and their order.
  EXPECT_EQ(s.global_excludes, expected);
  EXPECT_FALSE(s.preview_before_backup || s.start_with_windows || s.mirror_warning_accepted || s.onboarding_done);
}

TEST(Defaults, TaskNames) {
  struct Case {
    SourceSpec source;
    const char* name;
  };
  // Trailing separators are ignored, and backslashes count as separators. A root, an empty path or
  // ".." falls back to one fixed name, an invalid byte comes out replaced, and a desktop source
  // has its own fixed name.
  const Case cases[] = {
      {SourceSpec::from_path("/data/Reports"), "Reports"},
      {SourceSpec::from_path("/data/Reports/"), "Reports"},
      {SourceSpec::from_path("D:\\Work\\Reports\\"), "Reports"},
      {SourceSpec::from_path("/"), "备份任务"},
      {SourceSpec::from_path(""), "备份任务"},
      {SourceSpec::from_path("/data/.."), "备份任务"},
      {SourceSpec::from_path("/data/\xff"
                             "x"),
       "\xEF\xBF\xBDx"},
      {SourceSpec::desktop(), "桌面备份"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_task_name(c.source), c.name) << c.source.path;
}

BackupTask interval_task(std::optional<std::uint32_t> hours) {
  BackupTask t;
  t.source = SourceSpec::from_path("/data/Docs");
  t.schedule = Schedule{ScheduleKind::IntervalHours, std::nullopt, std::nullopt, hours, std::nullopt};
  return t;
}

TEST(PrepareTask, AssignsFreshIdsAndKeepsGivenOnes) {
  // Accepts only the canonical lowercase v4 form: 36 characters, dashes at 8, 13, 18 and 23,
  // version digit '4' at 14, and one of 8, 9, a or b at 19.
  auto is_uuid_v4 = [](const std::string& id) {
    if (id.size() != 36 || id[14] != '4' || std::string_view("89ab").find(id[19]) == std::string_view::npos)
      return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (id[i] == '-')) return false;
      if (!dash && std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos) return false;
    }
    return true;
  };
  BackupTask blank;
  auto a = prepare_task(blank);
  auto b = prepare_task(blank);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(is_uuid_v4(a->id)) << a->id;
  EXPECT_EQ(a->id.size(), 36u);
  EXPECT_NE(a->id, b->id);
  blank.id = "not-a-uuid";
  // A non-empty id is kept as given even when it is not a UUID.
  EXPECT_EQ(prepare_task(blank)->id, "not-a-uuid");
  // Every save is stamped; a stamp sent along is replaced.
  blank.saved_at = "2000-01-01T00:00:00+08:00";
  const auto saved = prepare_task(blank)->saved_at;
  ASSERT_TRUE(saved);
  // The stamps are compared as parsed seconds, so the new stamp must be strictly later than the
  // one sent along.
  EXPECT_TRUE(parse_rfc3339_seconds(*saved) > parse_rfc3339_seconds(*blank.saved_at)) << *saved;
}

TEST(PrepareTask, NamesOnlyBlankNames) {
  BackupTask t;
  t.source = SourceSpec::from_path("/data/Reports/");
  for (const char* blank : {"", "   ", "\t\n", "\u3000 "}) {
    t.name = blank;
    EXPECT_EQ(prepare_task(t)->name, "Reports") << "name [" << blank << "]";
  }
  t.name = " kept ";
  EXPECT_EQ(prepare_task(t)->name, " kept ");
}

TEST(PrepareTask, IntervalHoursMustLieBetweenOneAnd168) {
  // A missing value, 0 and 169 are refused with one fixed message; 1 and 168 pass, so both bounds
  // are inclusive.
  for (auto bad :
       {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0}, std::optional<std::uint32_t>{169}}) {
    auto r = prepare_task(interval_task(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "定时间隔应为 1—168 小时");
  }
  for (std::uint32_t good : {1u, 168u}) EXPECT_TRUE(prepare_task(interval_task(good)));
  BackupTask daily;
  // Hours are checked only for interval schedules: a daily schedule keeps 500 and gets no anchor.
  daily.schedule = Schedule{ScheduleKind::Daily, std::nullopt, std::nullopt, 500u, std::nullopt};
  auto r = prepare_task(daily);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->schedule->every_hours, 500u);
  EXPECT_FALSE(r->schedule->interval_start_at);
}

TEST(PrepareTask, AnchorsIntervalOnceAndKeepsTheAnchor) {
  auto first = prepare_task(interval_task(6));
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->schedule->interval_start_at);
  EXPECT_TRUE(parse_rfc3339_seconds(*first->schedule->interval_start_at));
  // Preparing again keeps the first anchor instead of moving it to the current time.
  auto second = prepare_task(*first);
  EXPECT_EQ(second->schedule->interval_start_at, first->schedule->interval_start_at);
}

}  // namespace
}  // namespace vellum
