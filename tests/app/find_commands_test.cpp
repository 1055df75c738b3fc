/*
 * Tests find_files over a real mirror backup built by the fixture, and the list_versions, restore
 * and copy_folder commands that act on what it finds. The fixture runs the engine twice with fixed
 * modification times, so the destination holds a current tree plus kept old copies of the changed,
 * deleted and touched files. Both tasks are then stored in the configuration. Searches run once
 * with the destination's index file and once after deleting it, so the index and the directory
 * walk must give the same answers.
 */
#include "app/commands/find_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "backup/engine.h"
#include "backup/verify/checksum_index.h"
#include "platform/path_text.h"
#include "support/file_times.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::Sandbox;

// Fixed modification times, older then newer, so each version's modified value can be compared
// exactly.
constexpr std::int64_t kOld = 1600000000;
constexpr std::int64_t kNew = 1700000000;

// A mirror task "Docs" with two real runs behind it: 报价单.docx changed
// between them, gone.txt was deleted, same.txt only touched; and a task
// "Away" whose disk is not connected.
class FindFilesTest : public ::testing::Test {
 protected:
  FindFilesTest() {
    docs.id = "docs";
    docs.name = "Docs";
    docs.mode = BackupMode::Mirror;
    docs.source = SourceSpec::from_path(sb.path("src/Docs").string());
    docs.target_dir = sb.path("dst").string();
    put("报价单.docx", "quote, first", kOld);
    put("Sub/Report.DOCX", "report", kOld);
    put("gone.txt", "soon gone", kOld);
    put("same.txt", "unchanged", kOld);
    run();
    put("报价单.docx", "quote, second and longer", kNew);
    fs::remove(sb.path("src/Docs/gone.txt"));
    EXPECT_TRUE(test::set_mtime(sb.path("src/Docs/same.txt"), kNew));
    // The second run keeps the old copies of 报价单.docx, gone.txt and same.txt in a version folder
    // under dst/.vellum-versions/Docs, which later tests read and prune.
    run();

    away.id = "away";
    away.name = "Away";
    away.source = SourceSpec::from_path(sb.path("src/Docs").string());
    // The unplugged folder is never created, so this task's disk counts as missing in every search
    // across all tasks.
    away.target_dir = sb.path("unplugged").string();
    away.target_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    auto cfg = ctx.state->config.lock();
    EXPECT_TRUE(cfg);
    (*cfg)->tasks = {docs, away};
  }

  void put(const std::string& rel, const std::string& content, std::int64_t when) {
    EXPECT_TRUE(test::set_mtime(sb.write("src/Docs/" + rel, content), when));
  }
  void run() {
    NullRunObserver quiet;
    // Any error in either run fails the fixture, since every test depends on both backups.
    const TaskSummary s = execute_task(docs, {}, nullptr, quiet);
    ASSERT_TRUE(s.success) << ::testing::PrintToString(s.errors);
  }

  Json find(const std::string& query, Json task_id = nullptr, Json limit = nullptr) {
    // A null task id searches every task, and a null limit leaves the limit to the command.
    auto answer = dispatch_command(ctx, "find_files", {{"taskId", task_id}, {"query", query}, {"limit", limit}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }
  static std::vector<std::string> paths(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& r : answer["results"]) out.push_back(r["path"].get<std::string>());
    return out;
  }

  Sandbox sb;
  BackupTask docs;
  BackupTask away;
  CommandContext ctx{AppState::open_in(sb.path("data")), std::make_shared<NullEventSink>()};
};

TEST_F(FindFilesTest, QueriesFindTheBackupAndItsVersionsWithAndWithoutTheIndex) {
  struct Case {
    const char* query;
    std::vector<std::string> paths;
  };
  // Expected paths are in byte order, so Sub/Report.DOCX precedes the non-ASCII name. Matching
  // ignores case. A plain query is a substring of the path below the backup root, while a query
  // with *, ? or [ ] is a glob on the file name alone.
  const Case cases[] = {
      {"报价", {"报价单.docx"}},
      {"docx", {"Sub/Report.DOCX", "报价单.docx"}},  // "docx" finds "A.DOCX"
      {"REPORT", {"Sub/Report.DOCX"}},
      {"sub/rep", {"Sub/Report.DOCX"}},  // a substring of the path below the root
      {"*.DOCX", {"Sub/Report.DOCX", "报价单.docx"}},
      {"sub*", {}},  // a glob is on the name alone
      {"[gs]*.txt", {"gone.txt", "same.txt"}},
      {"报价?.docx", {"报价单.docx"}},
      {"Docs", {}},  // the backup root's own name is not below it
      {"2026", {}},  // nor are the version folders' stamps
      {"nothing-like-it", {}},
  };
  for (const bool with_index : {true, false}) {
    if (!with_index) {
      // A backup made before the index had one: walked instead.
      for (const auto& e : fs::directory_iterator(sb.path("dst"))) {
        if (is_index_file_name(e.path().filename().string())) fs::remove(e.path());
      }
    }
    for (const auto& c : cases) {
      const Json answer = find(c.query);
      EXPECT_EQ(paths(answer), c.paths) << c.query << (with_index ? " (index)" : " (walk)");
      EXPECT_EQ(answer["missingDisks"], Json::array({"Away"})) << c.query;
      EXPECT_FALSE(answer["truncated"].get<bool>());
    }

    // The current copy comes first, with a null stamp and the newer time. The kept copy follows
    // with its stamp and the older time, and its content differs.
    const Json quote = find("报价单")["results"][0];
    EXPECT_EQ(quote["taskId"], "docs");
    EXPECT_EQ(quote["taskName"], "Docs");
    EXPECT_FALSE(quote["deleted"].get<bool>());
    const Json& qv = quote["versions"];
    ASSERT_EQ(qv.size(), 2u);
    EXPECT_TRUE(qv[0]["stamp"].is_null());
    EXPECT_EQ(qv[0]["modified"], kNew);
    EXPECT_EQ(qv[0]["size"], std::string("quote, second and longer").size());
    EXPECT_TRUE(qv[1]["stamp"].is_string());
    EXPECT_EQ(qv[1]["modified"], kOld);
    EXPECT_FALSE(qv[1]["sameAsCurrent"].get<bool>());
    EXPECT_FALSE(qv[1]["pinned"].get<bool>());

    const Json gone = find("gone")["results"][0];
    EXPECT_TRUE(gone["deleted"].get<bool>());
    ASSERT_EQ(gone["versions"].size(), 1u);  // only a kept version remains
    EXPECT_TRUE(gone["versions"][0]["stamp"].is_string());

    // Same bytes, another time: the checksums say same (the walk goes by size and time).
    const Json same = find("same.txt")["results"][0]["versions"];
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[1]["sameAsCurrent"].get<bool>(), with_index);
  }
}

TEST_F(FindFilesTest, LimitTruncatesAndTaskIdNarrowsTheSearch) {
  // "*" matches every name. With limit 2, the first two paths in order are answered and truncated
  // is set.
  const Json two = find("*", nullptr, 2);
  EXPECT_EQ(paths(two), (std::vector<std::string>{"Sub/Report.DOCX", "gone.txt"}));
  EXPECT_TRUE(two["truncated"].get<bool>());
  const Json only = find("docx", "docs");
  EXPECT_EQ(only["results"].size(), 2u);
  // Narrowed to docs, the disconnected task is not consulted, so missingDisks is empty.
  EXPECT_EQ(only["missingDisks"], Json::array());

  auto unknown = dispatch_command(ctx, "find_files", {{"taskId", "nope"}, {"query", "a"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "任务不存在");
  auto no_query = dispatch_command(ctx, "find_files", {{"taskId", nullptr}});
  ASSERT_FALSE(no_query);
  EXPECT_TRUE(no_query.error().starts_with("invalid args `query` for command `find_files`")) << no_query.error();
}

TEST_F(FindFilesTest, AStaleRowOfAPrunedVersionIsNotAnswered) {
  // A version folder removed behind the index's back (as pruning does).
  for (const auto& e : fs::directory_iterator(sb.path("dst/.vellum-versions/Docs"))) fs::remove_all(e.path());
  EXPECT_EQ(paths(find("gone")), std::vector<std::string>{});
  EXPECT_EQ(find("报价")["results"][0]["versions"].size(), 1u);
}

TEST_F(FindFilesTest, AnIndexBegunBesideAnOlderBackupDoesNotHideTheFilesItHasNoRowsFor) {
  // The program updated to one with an index: the next run writes rows
  // for what it copies alone.
  for (const auto& e : fs::directory_iterator(sb.path("dst"))) {
    if (is_index_file_name(e.path().filename().string())) fs::remove(e.path());
  }
  put("new.txt", "new", kNew);
  run();
  // The new index holds rows only for new.txt, yet the older files and their kept version are
  // still answered.
  EXPECT_EQ(paths(find(".txt")), (std::vector<std::string>{"gone.txt", "new.txt", "same.txt"}));
  EXPECT_EQ(find("报价")["results"][0]["versions"].size(), 2u);
}

TEST_F(FindFilesTest, AFoundVersionIsListedAndRestoredAsItCame) {
  const Json result = find("报价")["results"][0];
  const Json old_version = result["versions"][1];
  auto listed = dispatch_command(ctx, "list_versions", {{"taskId", "docs"}, {"path", result["path"]}});
  ASSERT_TRUE(listed) << listed.error();
  // list_versions gives the same list that the search result carried.
  EXPECT_EQ(*listed, result["versions"]);

  auto restored = dispatch_command(ctx, "restore",
                                   {{"taskId", result["taskId"]},
                                    {"version", old_version["stamp"]},
                                    {"paths", Json::array({result["path"]})},
                                    {"destination", sb.path("back").string()}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE((*restored)["success"].get<bool>()) << restored->dump();
  // Restoring by the kept copy's stamp brings back the first content, not the current one.
  EXPECT_EQ(read_text(sb.path("back/报价单.docx")), "quote, first");

  // "在文件夹中显示": the folder holding that copy on the backup disk.
  auto folder = dispatch_command(ctx, "copy_folder",
                                 {{"taskId", "docs"}, {"path", result["path"]}, {"stamp", old_version["stamp"]}});
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(fs::exists(platform::path_of_text(folder->get<std::string>() + "/报价单.docx")));
  // Given a stamp, copy_folder answers the version folder holding that copy, not the current tree.
  EXPECT_NE(folder->get<std::string>().find(".vellum-versions"), std::string::npos);
  auto current = dispatch_command(ctx, "copy_folder", {{"taskId", "docs"}, {"path", "gone.txt"}});
  // Without a stamp, copy_folder looks in the current tree, where gone.txt no longer exists.
  ASSERT_FALSE(current);  // only a version of it is kept
  EXPECT_EQ(current.error(), "路径不存在: gone.txt");

  auto missing = dispatch_command(ctx, "list_versions", {{"taskId", "docs"}, {"path", "no/such.txt"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "路径不存在: no/such.txt");
  // A path climbing out of the backup root is refused as invalid, not reported as missing.
  auto outside = dispatch_command(ctx, "list_versions", {{"taskId", "docs"}, {"path", "../x"}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "路径无效: ../x");
  auto away_disk = dispatch_command(ctx, "list_versions", {{"taskId", "away"}, {"path", "a.txt"}});
  // The away task's disk is not connected, so its versions cannot be listed.
  EXPECT_FALSE(away_disk);
}

}  // namespace
}  // namespace vellum
