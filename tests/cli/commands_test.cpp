#include "cli/commands.h"

#include <gtest/gtest.h>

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
  const std::vector<Case> cases = {
      {{"Pics", "Docs"}, {}, "more than one task is named `Pics`"},
      {{"3", "Docs"}, {"3", "1"}, ""},
      {{"1"}, {"1"}, ""},  // an id wins over another task's name
      {{"Docs", "Nope"}, {}, "unknown task `Nope`"},
      {{"docs"}, {}, "unknown task `docs`"},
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

TEST(RunView, ProgressLineShowsItemsBytesRateAndTimeLeftWithinTheWidth) {
  const Json p = Json::parse(R"({"taskId":"1","taskName":"文档","phase":"applying","currentPath":"x",
                                 "done":5,"total":10,"bytesDone":1048576,"bytesTotal":4194304})");
  EXPECT_EQ(progress_line(p, 2.0, 0), "文档  [#####---------------]  5/10 items  1.0 MiB/4.0 MiB  512.0 KiB/s  0:06 left");
  EXPECT_EQ(progress_line(p, 0.1, 0), "文档  [#####---------------]  5/10 items  1.0 MiB/4.0 MiB")
      << "no rate from a moment's worth of data";
  // Cut at the width, counting the wide characters twice and never halving one.
  EXPECT_EQ(progress_line(p, 2.0, 5), "文档 ");
  EXPECT_EQ(progress_line(p, 2.0, 3), "文");
  Json planning = p;
  planning["phase"] = "planning";
  EXPECT_EQ(progress_line(planning, 0, 0), "文档  planning…");
}

TEST(RunView, SummaryNamesTheOutcomeAndListsErrors) {
  const Json s = Json::parse(R"({"taskName":"Docs","success":true,"cancelled":false,"copied":2,"updated":1,
                                 "deleted":0,"skipped":0,"failed":1,"bytesCopied":2048,"durationMs":61500,
                                 "errors":["a: denied"]})");
  EXPECT_EQ(summary_lines(s),
            "Docs: partial, 2 copied, 1 updated, 0 deleted, 0 skipped, 1 failed, 2.0 KiB in 1:02\n  a: denied\n");
  EXPECT_EQ(format_duration(3725), "1:02:05");
}

}  // namespace
}  // namespace vellum::cli
