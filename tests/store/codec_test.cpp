/*
 * Exercises the JSON codec for stored records: decoding tasks, schedules, settings and run
 * summaries, encoding them again, and the exact one-line text the writer makes. Most tests decode,
 * re-encode and decode or compare again, so encoder and decoder must agree member by member.
 * Others pin the reader's error wording; the decode-error table matches it by substring, so each
 * row fixes only the distinctive part. The progress test holds the hand-written line formatter to
 * the same bytes as dumping the generic object.
 */
#include "store/codec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>

#include "store/model.h"

namespace vellum {
namespace {

// A parse failure is recorded as a non-fatal failure carrying the parser's message. The empty Json
// returned then makes the caller's own decode fail as well.
Json parse(std::string_view text) {
  auto j = parse_json(text);
  EXPECT_TRUE(j.has_value()) << (j ? "" : j.error());
  return j ? *j : Json();
}

// Sets every optional member, with everyHours at the largest u32, 4294967295, and a last-run time
// with fractional seconds, so the round trip covers the edges.
const char* kFullTask = R"({
  "id": "t1", "name": "Docs", "source": {"type": "path", "path": "/home/u/Docs"},
  "targetDir": "/mnt/backup", "mode": "mirror", "excludes": ["*.tmp", ""],
  "schedule": {"kind": "weekly", "time": "08:30", "weekdays": [1, 3, 5], "everyHours": 4294967295,
               "intervalStartAt": "2026-12-13T23:15:00+08:00"},
  "enabled": false, "lastRunAt": "2026-12-13T23:15:00.5+08:00", "lastResult": "partial",
  "targetId": "disk-1", "runWhenConnected": true
})";

TEST(RecordCodec, TaskRoundTripsThroughItsOwnEncoding) {
  auto task = backup_task_from_json(parse(kFullTask));
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(task->mode, BackupMode::Mirror);
  EXPECT_EQ(task->schedule->every_hours, 4294967295u);
  EXPECT_EQ(task->target_id, "disk-1");
  EXPECT_TRUE(task->run_when_connected);
  // Decoding the encoder's output must give a task equal to the first decode, so every member the
  // decoder reads has to be written back.
  auto again = backup_task_from_json(to_json(*task));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *task);
}

TEST(RecordCodec, WritesEveryMemberInFixedOrderWithNulls) {
  // The members arrive out of order and include "extra", which the decoder ignores; the desktop
  // source carries a path.
  auto task = backup_task_from_json(parse(
      R"({"enabled": true, "excludes": [], "mode": "incremental", "targetDir": "/b", "source": {"type": "desktop", "path": "/x"},
          "name": "n", "id": "i", "extra": 1})"));
  ASSERT_TRUE(task) << task.error();
  EXPECT_FALSE(task->schedule);
  EXPECT_FALSE(task->last_run_at);
  EXPECT_FALSE(task->last_result);
  // Whatever the input order, the output keeps one fixed member order and writes each absent
  // optional as null. The desktop source loses its path, and flags that were not given come out
  // false.
  EXPECT_EQ(
      dump_line(to_json(*task)),
      R"({"id":"i","name":"n","source":{"type":"desktop"},"targetDir":"/b","mode":"incremental","excludes":[],)"
      R"("schedule":null,"enabled":true,"lastRunAt":null,"lastResult":null,"savedAt":null,"lastSuccessAt":null,)"
      R"("targetId":null,"runWhenConnected":false,"lastVerifiedAt":null,"lastRunCancelled":false,"continuous":false,)"
      R"("beforeRun":null,"afterRun":null})");
  Schedule weekly;
  weekly.kind = ScheduleKind::Weekly;
  // A schedule with only its kind set still writes all four optional members, each as null.
  EXPECT_EQ(dump_line(to_json(weekly)),
            R"({"kind":"weekly","time":null,"weekdays":null,"everyHours":null,"intervalStartAt":null})");
}

// Progress lines are formatted directly; they must be the very bytes the
// generic writer makes, escapes and replaced invalid UTF-8 included.
TEST(RecordCodec, ProgressLineIsExactlyTheObjectsText) {
  // The largest u64 checks that large counters are printed in full.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  // Covers an empty text, non-ASCII, quote and backslash escapes, control bytes including DEL, and
  // an embedded NUL. The NUL case has its length of 6 given explicitly, because a C string would
  // stop there. Invalid and truncated UTF-8 close the list.
  const std::vector<std::string> texts = {"",
                                          "Docs/a.txt",
                                          "文档/报告 2026.pdf",
                                          "quote\"back\\slash",
                                          "tab\tnew\nline\x01\x1f\x7f",
                                          std::string("nul\0in", 6),
                                          "bad \xff\xfe utf8 \xe6\x96",
                                          "/slash/"};
  for (const auto& text : texts) {
    // The same text fills several string members, so each string field goes through every case.
    BackupProgress p{text, "name " + text, "applying", text, 1, 2, big, 0};
    // The prefix checks that append_json_line appends to the buffer rather than replacing it.
    std::string line = "prefix:";
    append_json_line(line, p);
    // The failure message shows the text JSON-escaped, so invisible bytes are readable.
    EXPECT_EQ(line, "prefix:" + dump_line(to_json(p))) << dump_line(Json(text));
  }
}

// Whoever receives a summary reads it with these: every member the encoder
// writes comes back, the deletion guard above all, and a summary written
// before the guard existed still reads.
TEST(RecordCodec, SummariesRoundTripThroughTheirOwnEncoding) {
  TaskSummary run;
  run.task_id = "t";
  run.task_name = "文档";
  run.success = false;
  run.copied = 3;
  run.bytes_copied = 1ULL << 40;
  run.duration_ms = 12;
  run.errors = {"删除保护已触发", "b: denied"};
  run.log_path = "/logs/x.log";
  run.deletion_guard = DeletionGuard{42, 50, 84, 50};
  auto back = task_summary_from_json(to_json(run));
  ASSERT_TRUE(back) << back.error();
  // The decoded summary is checked by comparing its encoding with the original's.
  EXPECT_EQ(to_json(*back), to_json(run));

  Json old = to_json(run);
  // Dropping deletionGuard stands for a summary written before the guard existed. It must decode
  // with the guard absent, while dropping a required member such as copied is refused and names
  // the field.
  old.erase("deletionGuard");
  back = task_summary_from_json(old);
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->deletion_guard.has_value());
  old.erase("copied");
  EXPECT_EQ(task_summary_from_json(old).error(), "missing field `copied`");
  Json bad = to_json(run);
  // The error path is written innermost first: `percent` comes before `deletionGuard`.
  bad["deletionGuard"]["percent"] = "84";
  EXPECT_EQ(task_summary_from_json(bad).error(),
            "invalid type: string \"84\", expected u64 at `percent` at `deletionGuard`");

  RestoreSummary restore;
  restore.task_id = "t";
  restore.restored = 2;
  restore.conflicts = 1;
  restore.conflict_paths = {"sub/b.txt"};
  restore.destination = "/home/me/Docs";
  restore.version = "20261213_231500";
  auto restored = restore_summary_from_json(to_json(restore));
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(to_json(*restored), to_json(restore));
  // A restore summary lacks members a backup run requires, so the task-summary decoder refuses it.
  EXPECT_FALSE(task_summary_from_json(to_json(restore))) << "a restore is no backup run";
}

TEST(RecordCodec, ScheduleWithOnlyKindDecodesWithEverythingElseAbsent) {
  auto s = schedule_from_json(parse(R"({"kind":"weekly"})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->kind, ScheduleKind::Weekly);
  // Only kind is required; every other schedule member decodes as absent.
  EXPECT_FALSE(s->time || s->weekdays || s->every_hours || s->interval_start_at);
}

TEST(RecordCodec, ExplicitNullMeansAbsent) {
  // An explicit null decodes exactly like an omitted member.
  auto s = schedule_from_json(parse(R"({"kind":"daily","time":null,"weekdays":null,"everyHours":null})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->time || s->weekdays || s->every_hours);
}

struct DecodeError {
  const char* what;
  const char* json;
  const char* message_part;
};

class TaskDecodeErrors : public ::testing::TestWithParam<DecodeError> {};

// Each row's JSON must parse but fail to decode, so each row tests the decoder and not the parser.
TEST_P(TaskDecodeErrors, AreRefusedWithTheReadersWording) {
  const auto& c = GetParam();
  auto j = parse_json(c.json);
  ASSERT_TRUE(j) << j.error();
  auto task = backup_task_from_json(*j);
  ASSERT_FALSE(task) << c.what;
  EXPECT_NE(task.error().find(c.message_part), std::string::npos) << c.what << ": " << task.error();
}

// Holds every required task member except enabled. Rows complete it by string-literal
// concatenation inside the braces.
#define BASE_TASK \
  R"("id":"i","name":"n","source":{"type":"path","path":"/a"},"targetDir":"/b","mode":"mirror","excludes":[])"

INSTANTIATE_TEST_SUITE_P(
    Table, TaskDecodeErrors,
    ::testing::Values(
        DecodeError{"missing enabled", "{" BASE_TASK "}", "missing field `enabled`"},
        DecodeError{
            "missing id",
            R"({"name":"n","source":{"type":"desktop"},"targetDir":"/b","mode":"mirror","excludes":[],"enabled":true})",
            "missing field `id`"},
        DecodeError{"member twice", "{" BASE_TASK R"(,"enabled":true,"enabled":false})", "duplicate field `enabled`"},
        DecodeError{"member twice nested",
                    "{" BASE_TASK R"(,"enabled":true,"schedule":{"kind":"daily","kind":"weekly"}})",
                    "duplicate field `kind`"},
        DecodeError{
            "mode in other case",
            R"({"id":"i","name":"n","source":{"type":"desktop"},"targetDir":"/b","mode":"Mirror","excludes":[],"enabled":true})",
            "unknown variant `Mirror`"},
        DecodeError{
            "source without type",
            R"({"id":"i","name":"n","source":{"path":"/a"},"targetDir":"/b","mode":"mirror","excludes":[],"enabled":true})",
            "missing field `type`"},
        DecodeError{
            "path source without path",
            R"({"id":"i","name":"n","source":{"type":"path"},"targetDir":"/b","mode":"mirror","excludes":[],"enabled":true})",
            "missing field `path`"},
        DecodeError{
            "unknown source type",
            R"({"id":"i","name":"n","source":{"type":"Desktop"},"targetDir":"/b","mode":"mirror","excludes":[],"enabled":true})",
            "unknown variant `Desktop`"},
        DecodeError{"everyHours fraction",
                    "{" BASE_TASK R"(,"enabled":true,"schedule":{"kind":"interval_hours","everyHours":1.5}})",
                    "expected u32"},
        DecodeError{"everyHours negative",
                    "{" BASE_TASK R"(,"enabled":true,"schedule":{"kind":"interval_hours","everyHours":-1}})",
                    "expected u32"},
        DecodeError{"everyHours too large",
                    "{" BASE_TASK R"(,"enabled":true,"schedule":{"kind":"interval_hours","everyHours":4294967296}})",
                    "expected u32"},
        DecodeError{"everyHours text",
                    "{" BASE_TASK R"(,"enabled":true,"schedule":{"kind":"interval_hours","everyHours":"6"}})",
                    "expected u32"},
        DecodeError{"weekday 256", "{" BASE_TASK R"(,"enabled":true,"schedule":{"kind":"weekly","weekdays":[1,256]}})",
                    "expected u8"},
        DecodeError{"enabled as text", "{" BASE_TASK R"(,"enabled":"yes"})", "expected a boolean"},
        DecodeError{"last result unknown", "{" BASE_TASK R"(,"enabled":true,"excludes2":1,"lastResult":"ok"})",
                    "unknown variant `ok`"},
        DecodeError{"savedAt as a number", "{" BASE_TASK R"(,"enabled":true,"savedAt":5})",
                    "expected a string at `savedAt`"},
        DecodeError{"not an object", R"([1,2])", "expected a task object"}),
    [](const ::testing::TestParamInfo<DecodeError>& info) {
      // GoogleTest names may hold only letters, digits and underscores, so any other character
      // becomes '_'; for example "missing enabled" becomes "missing_enabled".
      std::string name = info.param.what;
      for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
      return name;
    });

TEST(RecordCodec, SettingsRequireAllFiveMembers) {
  // Gives four of the five required settings; the missing fifth is onboardingDone.
  auto s = app_settings_from_json(parse(
      R"({"globalExcludes":[],"previewBeforeBackup":false,"startWithWindows":false,"mirrorWarningAccepted":false})"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("missing field `onboardingDone`"), std::string::npos);
}

TEST(RecordCodec, ParserRejectsTrailingGarbageButAllowsWhiteSpace) {
  // Trailing white space after the value is allowed. Any other trailing text is refused, and so is
  // empty input.
  EXPECT_TRUE(parse_json("{\"a\":1}  \n\t"));
  EXPECT_FALSE(parse_json("{\"a\":1} x"));
  EXPECT_FALSE(parse_json(""));
}

}  // namespace
}  // namespace vellum
