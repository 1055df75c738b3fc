#include "backup/plan/deletion_guard.h"

#include <gtest/gtest.h>

namespace vellum {
namespace {

TEST(DeletionGuard, TripsOnAnEmptiedSourceOrAShareAboveTheLimit) {
  struct Case {
    std::uint64_t deletions;
    std::uint64_t entries;
    bool source_empty;
    std::uint32_t limit;
    std::optional<std::uint64_t> percent;  // set when the guard trips
  };
  for (const auto& c : std::vector<Case>{
           {3, 3, true, 50, 100},  // a source with nothing left trips even below 20
           {1, 10, true, 50, 10},
           {0, 10, true, 50, std::nullopt},     // nothing to hold back
           {60, 100, false, 50, 60},            // 60 %
           {50, 100, false, 50, std::nullopt},  // exactly at the limit is allowed
           {51, 100, false, 50, 51},
           {19, 20, false, 50, std::nullopt},  // fewer than 20 deletions never trip by share
           {20, 20, false, 50, 100},
           {20, 21, false, 100, std::nullopt},  // 100 % only trips on an emptied source
           {60, 100, false, 0, std::nullopt},   // 0 switches the guard off
           {3, 3, true, 0, std::nullopt},
           {5, 0, false, 50, std::nullopt},  // no backup yet
           {UINT64_MAX, UINT64_MAX, false, 50, 100},
       }) {
    const auto verdict = deletion_guard_verdict(c.deletions, c.entries, c.source_empty, c.limit);
    ASSERT_EQ(verdict.has_value(), c.percent.has_value())
        << c.deletions << " of " << c.entries << " empty=" << c.source_empty << " limit=" << c.limit;
    if (verdict) {
      EXPECT_EQ(*verdict, (DeletionGuard{c.deletions, c.entries, *c.percent, c.limit}));
    }
  }
}

TEST(DeletionGuard, TextNamesTheCountsAndTheShare) {
  EXPECT_EQ(deletion_guard_text({60, 100, 60, 50}),
            "删除保护已触发：本次将删除备份中 60 项（共 100 项，占 60%，上限 "
            "50%），已跳过全部删除；确认无误后可允许删除并重新运行");
}

}  // namespace
}  // namespace vellum
