/*
 * Checks the command-line helpers on literal inputs: time and weekday parsing, splitting command
 * lines into words, applying a TaskEdit to task JSON, and reading a setting's value from words.
 * Refused input gives an empty or error result.
 */
#include "cli/task_cli.h"

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "store/codec.h"

namespace vellum::cli {
namespace {

TEST(TaskCliWords, TimesDaysAndCommandLines) {
  struct Time {
    const char* in;
    const char* out;  // "" for refused
  };
  // One-digit hours are padded to two; minutes need exactly two digits, hours stop at 23 and
  // minutes at 59.
  for (const Time t : {Time{"9:30", "09:30"}, Time{"00:00", "00:00"}, Time{"23:59", "23:59"}, Time{"24:00", ""},
                       Time{"12:60", ""}, Time{"12:5", ""}, Time{"123:00", ""}, Time{"noon", ""}, Time{":30", ""}}) {
    auto got = parse_time_of_day(t.in);
    EXPECT_EQ(got ? *got : "", t.out) << t.in;
  }
  // fri is 5, Mon and monday are both 1, and 0 stays 0, so the result is sorted and deduplicated
  // to {0, 1, 5}.
  EXPECT_EQ(*parse_weekdays("fri,Mon,0,monday"), (std::vector<std::uint8_t>{0, 1, 5}));
  for (const char* bad : {"mo", "7", "mon,", "", "sundays"}) EXPECT_FALSE(parse_weekdays(bad)) << bad;

  struct Line {
    const char* in;
    std::vector<std::string> words;
  };
  // Quotes and backslashes group words without expanding anything; a leading [ means a JSON array
  // of strings; blank input gives no words.
  const std::vector<Line> lines = {
      {R"(pg_dump  -f "/var/db dump.sql")", {"pg_dump", "-f", "/var/db dump.sql"}},
      {R"(sh -c 'echo "$HOME" \x')", {"sh", "-c", R"(echo "$HOME" \x)"}},  // nothing expanded
      {R"(a\ b "" c)", {"a b", "", "c"}},
      {R"(["curl","-d","{\"a\": 1}"])", {"curl", "-d", R"({"a": 1})"}},
      {"   ", {}},
  };
  for (const auto& l : lines) {
    auto got = parse_command_line(l.in);
    ASSERT_TRUE(got) << l.in << ": " << got.error();
    EXPECT_EQ(*got, l.words) << l.in;
  }
  for (const char* bad : {"sh -c 'x", "a\\", "[1,2]", "[\"a\""}) EXPECT_FALSE(parse_command_line(bad)) << bad;
}

TEST(ApplyTaskEdit, PathsAreMadeAbsoluteAndAnIntervalKeepsItsAnchorOnlyUnchanged) {
  TaskEdit edit;
  edit.source = "../Docs/./x";
  edit.target = "~/backup";
  edit.every = 6;
  // An absolute folder in this system's form, as the current folder always is.
#ifdef _WIN32
  const std::string home = "C:\\home\\u";
#else
  const std::string home = "/home/u";
#endif
  const char sep = platform::kPathSeparator;
  // Against the folder home/work, ".." drops work and "." vanishes, giving home/Docs/x.
  auto task = apply_task_edit(to_json(BackupTask{}), edit, home + sep + "work");
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ((*task)["source"]["path"], home + sep + "Docs" + sep + "x");
  EXPECT_EQ((*task)["targetDir"], "~/backup") << "the save expands the home folder";
  (*task)["schedule"]["intervalStartAt"] = "2026-01-01T00:00:00+00:00";

  TaskEdit same;
  same.every = 6;
  EXPECT_EQ((*apply_task_edit(*task, same, "/"))["schedule"]["intervalStartAt"], "2026-01-01T00:00:00+00:00");
  TaskEdit other;
  other.every = 8;
  // A changed interval clears the anchor, and an edit that does not touch the schedule keeps it
  // whole.
  EXPECT_TRUE((*apply_task_edit(*task, other, "/"))["schedule"]["intervalStartAt"].is_null());
  TaskEdit untouched;
  untouched.name = "N";
  EXPECT_EQ((*apply_task_edit(*task, untouched, "/"))["schedule"], (*task)["schedule"]);
  TaskEdit hooks;
  // An empty hook clears the stored one to null; a non-empty one is split like a command line.
  hooks.before_run = "";
  hooks.after_run = "notify-send done";
  (*task)["beforeRun"] = Json::array({"x"});
  auto hooked = apply_task_edit(*task, hooks, "/");
  EXPECT_TRUE((*hooked)["beforeRun"].is_null());
  EXPECT_EQ((*hooked)["afterRun"], Json::array({"notify-send", "done"}));
}

// The current value's type picks the parse: "off" for a bool, digits for an integer, and each word
// as an array element unless a single word starts with [. Fractions, extra words and "1" for a
// bool are refused.
TEST(SettingValue, FollowsTheTypeOfTheCurrentValue) {
  EXPECT_EQ(*setting_value(true, {"off"}), false);
  EXPECT_EQ(*setting_value(30, {"7"}), 7);
  EXPECT_EQ(*setting_value(Json::array(), {"a", "b"}), Json::array({"a", "b"}));
  EXPECT_EQ(*setting_value(Json::array({"x"}), {"[]"}), Json::array());
  EXPECT_EQ(*setting_value(Json::array(), {"[\"a,b\"]"}), Json::array({"a,b"}));
  EXPECT_FALSE(setting_value(30, {"7.5"}));
  EXPECT_FALSE(setting_value(30, {"1", "2"}));
  EXPECT_FALSE(setting_value(false, {"1"}));
}

}  // namespace
}  // namespace vellum::cli
