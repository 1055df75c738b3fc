#include "backup/versions/version_thinning.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "backup/versions/versions.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// Monday 2026-06-15, noon, local time.
platform::WallTime noon_monday() { return *platform::from_local(2026, 6, 15, 12, 0, 0); }

// Version folders spread over 400 days; the comments give their age and
// where they fall in the calendar.
const std::vector<std::string> kStamps = {
    "20260615_110000",  // s1: 1 h, week of Jun 15
    "20260615_020000",  // s2: 10 h
    "20260614_130000",  // s3: 23 h, Sunday: still the week of Jun 8
    "20260614_090000",  // s4: 27 h
    "20260614_080000",  // s5: 28 h
    "20260612_220000",  // s6: 2.6 days
    "20260612_070000",  // s7: 3 days, same day as s6
    "20260601_120000",  // s8: 14 days, week of Jun 1
    "20260603_120000",  // s9: 12 days, week of Jun 1
    "20260520_120000",  // s10: 26 days, week of May 18
    "20260518_090000",  // s11: 28 days, week of May 18
    "20260505_120000",  // s12: 41 days, week of May 4
    "20260504_120000",  // s13: 42 days, week of May 4
    "20250511_120000",  // s14: 400 days
};

struct ThinCase {
  const char* name;
  ThinningRules rules;
  std::set<int> stays;  // 1-based indices into kStamps whose a.txt stays
};

class Thinning : public ::testing::TestWithParam<ThinCase> {};

TEST_P(Thinning, KeepsTheCalendarsVersionsOfEachPath) {
  const ThinCase& c = GetParam();
  Sandbox sb;
  const std::string versions = std::string("dst/") + kVersionsFolder + "/Docs/";
  for (const auto& stamp : kStamps) sb.write(versions + stamp + "/a.txt", stamp);
  // A file deleted from the source long ago: its only copy, nested deep.
  sb.write(versions + kStamps[12] + "/sub/deep/gone.txt", "last copy");
  const EntriesRemoved removed = thin_versions(sb.path("dst").string(), "Docs", noon_monday(), c.rules);
  EXPECT_TRUE(removed.errors.empty()) << removed.errors[0];

  std::set<int> stays;
  for (std::size_t i = 0; i < kStamps.size(); ++i) {
    const fs::path folder = sb.path(versions + kStamps[i]);
    if (fs::exists(folder / "a.txt")) {
      stays.insert(static_cast<int>(i) + 1);
    } else if (!fs::exists(folder / "sub")) {
      EXPECT_FALSE(fs::exists(folder)) << "an emptied folder stays: " << kStamps[i];
    }
  }
  EXPECT_EQ(stays, c.stays);
  const bool gone_stays = fs::exists(sb.path(versions + kStamps[12] + "/sub/deep/gone.txt"));
  EXPECT_EQ(gone_stays, c.rules.version_days > 42) << "a last copy lives exactly as long as versionDays";
  if (!gone_stays) EXPECT_FALSE(fs::exists(sb.path(versions + kStamps[12] + "/sub")));
  const std::size_t files_gone = kStamps.size() - c.stays.size() + (gone_stays ? 0 : 1);
  EXPECT_EQ(removed.files, files_gone);
  EXPECT_EQ(removed.paths.size(), files_gone);
  EXPECT_EQ(removed.bytes, (kStamps.size() - c.stays.size()) * 15 + (gone_stays ? 0 : 9));
}

INSTANTIATE_TEST_SUITE_P(Settings, Thinning,
                         ::testing::Values(
                             // Defaults: all of the last day, then one a day up to 30 days.
                             ThinCase{"Defaults", {1, 30, 30}, {1, 2, 3, 4, 6, 8, 9, 10, 11}},
                             // One a day for a week, then one a week (the newest of it) to 60 days.
                             ThinCase{"DailyThenWeekly", {1, 7, 60}, {1, 2, 3, 4, 6, 9, 10, 12}},
                             // One a week only; Sunday belongs to the week begun on Monday before.
                             ThinCase{"WeeklyOnly", {0, 0, 401}, {1, 3, 9, 10, 12, 14}},
                             // versionDays bounds every band, even a longer keep-all one.
                             ThinCase{"VersionDaysBoundsAll", {3650, 0, 30}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}),
                         [](const ::testing::TestParamInfo<ThinCase>& info) { return std::string(info.param.name); });

TEST(ThinningPins, APinnedFolderIsNeitherThinnedNorCountedAsADaysNewest) {
  Sandbox sb;
  const std::string versions = std::string("dst/") + kVersionsFolder + "/Docs/";
  for (const auto& stamp : {"20250511_120000", "20260612_220000", "20260612_070000"})
    sb.write(versions + stamp + "/a.txt", stamp);
  auto of_root = platform::Folder::open(sb.path(versions).string(), true);
  ASSERT_TRUE(of_root);
  ASSERT_TRUE(set_pinned(*of_root, "20250511_120000", true));
  ASSERT_TRUE(set_pinned(*of_root, "20260612_220000", true));
  EXPECT_FALSE(set_pinned(*of_root, "20260101_000000", true)) << "no folder, no pin";
  const EntriesRemoved removed = thin_versions(sb.path("dst").string(), "Docs", noon_monday(), {1, 30, 30});
  EXPECT_EQ(removed.files, 0U);
  EXPECT_TRUE(fs::exists(sb.path(versions + "20250511_120000/a.txt")));
  // The pinned 22:00 version does not stand in for the day: 07:00 is the
  // newest unpinned one of it and stays too.
  EXPECT_TRUE(fs::exists(sb.path(versions + "20260612_070000/a.txt")));

  ASSERT_TRUE(set_pinned(*of_root, "20250511_120000", false));
  ASSERT_TRUE(set_pinned(*of_root, "20250511_120000", false)) << "clearing twice is no error";
  EXPECT_EQ(thin_versions(sb.path("dst").string(), "Docs", noon_monday(), {1, 30, 30}).files, 1U);
  EXPECT_FALSE(fs::exists(sb.path(versions + "20250511_120000")));
  EXPECT_TRUE(is_pinned(*of_root, "20260612_220000"));
}

}  // namespace
}  // namespace vellum
