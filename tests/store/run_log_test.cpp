/*
 * Exercises the run-log store: how a task name becomes part of a log file name, which names count
 * as logs, writing a log with its header, notes and summary, removing logs past the retention
 * period, listing logs and reading one back. Each test works in its own Sandbox folder. Writing
 * also runs the retention pass, so the write and retention tests depend on the same extension
 * rule. Failures come back as results whose error text is compared only off Windows.
 */
#include "store/run_log.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <regex>

#include "platform/clock.h"
#include "platform/file_copy.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::Sandbox;

// Replacement is per character, not per UTF-8 byte: "备份 任务-1" has six characters before the 1
// (four Han characters, a space and a hyphen), so it gives six underscores, while letters, digits
// and underscores stay.
TEST(RunLog, NamePartReplacesEveryOtherCharacterOnce) {
  EXPECT_EQ(log_name_part("Docs 2024"), "Docs_2024");
  EXPECT_EQ(log_name_part("备份 任务-1"), "______1");
  EXPECT_EQ(log_name_part("照片备份"), "____");
  EXPECT_EQ(log_name_part("a_b.c"), "a_b_c");
  EXPECT_EQ(log_name_part(""), "");
}

// Only a lowercase "log" after the last point, with at least one character before that point,
// counts: "..log" qualifies because its stem is ".", while ".log" alone, "a.LOG" and "a.log." do
// not.
TEST(RunLog, ExtensionIsExactlyLogAfterTheLastPoint) {
  for (const char* yes : {"a.log", "x.y.log", "..log", "20261213_231500_x_u.log"})
    EXPECT_TRUE(has_log_extension(yes)) << yes;
  for (const char* no : {".log", "a.LOG", "a.log.bak", "log", "a.txt", "a.log."})
    EXPECT_FALSE(has_log_extension(no)) << no;
}

TEST(RunLog, WritesNamedFileWithHeaderAndText) {
  Sandbox sb;
  const auto logs = sb.path("data/logs");
  const std::string json = "{\n  \"taskId\": \"t1\",\n  \"errors\": [],\n  \"logPath\": null\n}";
  auto path = write_run_log(logs, json, "备份 任务-1");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->parent_path(), logs);
  // The expected name is the date and time, the name part ("______1" for this task) and a
  // version-4 UUID, joined by underscores; the UUID is what keeps two logs of one task written in
  // one second apart.
  const std::regex name(
      R"(\d{8}_\d{6}_______1_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.log)");
  EXPECT_TRUE(std::regex_match(path->filename().string(), name)) << path->filename();

  const std::string content = read_text(*path);
  // The header is a fixed title line, the local time with an optional 3-, 6- or 9-digit fraction
  // and a signed offset, the task line, then a blank line; match_continuous pins it to the start
  // so the rest must be exactly the summary plus one newline.
  const std::regex whole(
      "Vellum Backup 运行日志\n时间: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}(\\.(\\d{3}|\\d{6}|\\d{9}))? "
      "[+-]\\d{2}:\\d{2}\n"
      "任务: 备份 任务-1\n\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(content, m, whole, std::regex_constants::match_continuous)) << content;
  EXPECT_EQ(content.substr(m.length()), json + "\n");

  // A second write of the same task within the same second must not reuse the first file.
  auto again = write_run_log(logs, json, "备份 任务-1");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *path) << "same name in the same second still gives two files";
}

TEST(RunLog, NotesAreHeaderLinesAndTheSummaryStaysWhole) {
  Sandbox sb;
  // Each note becomes one header line after the task line, with its newline turned into a space
  // ("two\nlines" gives "two lines"), and the summary follows the blank line untouched.
  auto path =
      write_run_log(sb.path("logs"), "{}", "x", {"为腾出空间删除旧版本: /d/.vellum-versions/A/1", "two\nlines"});
  ASSERT_TRUE(path) << path.error();
  const std::string content = read_text(*path);
  EXPECT_TRUE(content.ends_with("\n任务: x\n为腾出空间删除旧版本: /d/.vellum-versions/A/1\ntwo lines\n\n{}\n"))
      << content;
}

TEST(RunLog, WriteFailsWhenTheFolderCannotBeMade) {
  Sandbox sb;
  // A plain file where the data folder should be makes creating data/logs fail, and the failure is
  // returned, not thrown.
  sb.write("data", "a file, not a folder");
  auto path = write_run_log(sb.path("data/logs"), "{}", "x");
  ASSERT_FALSE(path);
#ifndef _WIN32
  // The system's own text: Windows words it otherwise.
  EXPECT_EQ(path.error(), "Not a directory (os error 20)");
#endif
}

TEST(RunLog, RetentionRemovesOnlyLogsStrictlyOlderThan30Days) {
  Sandbox sb;
  const auto logs = sb.mkdir("logs");
  // Nonzero nanoseconds let just-before sit one nanosecond under the cutoff without borrowing a
  // second; it is removed, while at-cutoff, exactly on the cutoff, stays.
  const platform::WallTime now{1800000000, 500};
  const platform::WallTime cutoff{now.seconds - kLogRetentionSeconds, now.nanos};
  const auto at = [&](const char* name, platform::WallTime t) {
    const auto p = sb.write(std::string("logs/") + name, "x");
    ASSERT_TRUE(platform::set_modified_time(p, t));
  };
  const platform::WallTime old{cutoff.seconds - 86400, 0};
  // Names differ beyond their case: Windows keeps "a.log" and "a.LOG" as one file.
  at("old.log", old);
  at("just-before.log", {cutoff.seconds, cutoff.nanos - 1});
  at("at-cutoff.log", cutoff);
  at("recent.log", {now.seconds - 3600, 0});
  // These old files are removed only if their names pass the extension rule, so stale.LOG,
  // notes.txt, x.log.bak and .log survive despite their age.
  at("stale.LOG", old);
  at("notes.txt", old);
  at("x.log.bak", old);
  at(".log", old);
  remove_expired_logs(logs, now);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(logs)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{".log", "at-cutoff.log", "notes.txt", "recent.log", "stale.LOG", "x.log.bak"}));
}

TEST(RunLog, WritingALogClearsExpiredOnes) {
  Sandbox sb;
  const auto stale = sb.write("logs/stale.log", "x");
  const auto now = platform::now_wall();
  // The file is backdated one day past the retention period and must be gone after an unrelated
  // write to the same folder.
  ASSERT_TRUE(platform::set_modified_time(stale, {now.seconds - kLogRetentionSeconds - 86400, 0}));
  ASSERT_TRUE(write_run_log(sb.path("logs"), "{}", "x"));
  EXPECT_FALSE(fs::exists(stale));
}

TEST(RunLog, ListsLogsNewestFirst) {
  Sandbox sb;
  const auto logs = sb.mkdir("logs");
  // An existing but empty folder lists as an empty vector, not an error.
  EXPECT_EQ(list_logs(logs).value(), std::vector<std::string>{});
  for (const char* n : {"20261213_231500_a_1.log", "20261214_080000_b_2.log", "a.log", "x.txt", ".log", "c.LOG"}) {
    sb.write(std::string("logs/") + n, "x");
  }
  // The expected order is descending by name: "a.log" comes before the names that start with
  // digits, and the later timestamp before the earlier one; files that fail the extension rule are
  // left out.
  EXPECT_EQ(list_logs(logs).value(),
            (std::vector<std::string>{(logs / "a.log").string(), (logs / "20261214_080000_b_2.log").string(),
                                      (logs / "20261213_231500_a_1.log").string()}));
  // A missing folder is an error, unlike an empty one.
  auto missing = list_logs(sb.path("nowhere"));
  ASSERT_FALSE(missing);
#ifndef _WIN32
  // The system's own text: Windows words it otherwise.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
#endif
}

TEST(RunLog, ReadsOnlyUtf8LogsInsideTheLogsFolder) {
  Sandbox sb;
  const auto logs = sb.mkdir("data/logs");
  sb.write("data/config.json", "{}");
  const auto good = sb.write("data/logs/a.log", "Vellum Backup 运行日志\n");
  EXPECT_EQ(read_log(logs, good.string()).value(), "Vellum Backup 运行日志\n");
  // A path that leaves and re-enters the logs folder through ".." is accepted, even though "sub"
  // does not exist.
  EXPECT_EQ(read_log(logs, (logs / "sub/../a.log").string()).value(), "Vellum Backup 运行日志\n");

  sb.write("data/logs/bad.log", "ok \xff\xfe bytes");
  // Bytes that are not valid UTF-8 are refused with kInvalidUtf8 rather than returned as text.
  auto bad = read_log(logs, (logs / "bad.log").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kInvalidUtf8);

  sb.mkdir("data/logs/dir.log");
  sb.write("data/logs/notes.txt", "x");
  sb.write("data/other.log", "x");
  // Each of these must be refused with kLogPathRefused: paths outside the folder, a relative or
  // empty path, and a directory or a non-log name inside it; below, a symbolic link out to
  // config.json and a FIFO join them.
  std::vector<std::string> refused_paths = {std::string("/etc/passwd"),
                                            (logs / "../config.json").string(),
                                            (logs / "../other.log").string(),
                                            (logs / "dir.log").string(),
                                            (logs / "notes.txt").string(),
                                            std::string("a.log"),
                                            std::string("")};
  std::error_code no_link;
  fs::create_symlink(sb.path("data/config.json"), logs / "x.log", no_link);
#ifdef _WIN32
  // Where no symbolic link can be made (Wine), that refusal is shown on Linux only.
  if (!no_link) refused_paths.push_back((logs / "x.log").string());
#else
  ASSERT_FALSE(no_link) << no_link.message();
  refused_paths.push_back((logs / "x.log").string());
  // FIFOs are POSIX.
  ASSERT_EQ(::mkfifo((logs / "pipe.log").c_str(), 0644), 0);
  refused_paths.push_back((logs / "pipe.log").string());
#endif
  for (const std::string& refused : refused_paths) {
    auto r = read_log(logs, refused);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error(), kLogPathRefused) << refused;
  }
  // A well-formed path to an absent log gets the system's error, not a refusal, so existence is
  // checked only after the path rules pass.
  auto gone = read_log(logs, (logs / "gone.log").string());
  ASSERT_FALSE(gone);
#ifndef _WIN32
  // The system's own text: Windows words it otherwise.
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
#endif
}

}  // namespace
}  // namespace vellum
