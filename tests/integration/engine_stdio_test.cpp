/*
 * Drives the engine through its line protocol on standard input and output, using the
 * StdioEngineTest fixture's sandbox box, engine child process and request helpers. A request is
 * one JSON line with id, cmd and args. A reply with the same id holds either ok or error, while
 * event lines carry an event name and a payload and may arrive before the reply. The tests cover
 * saving and previewing tasks on real folders, names that are not UTF-8, removal of temporary
 * copies a killed run left, and coalesced progress. Each test ends by closing the engine's input
 * and expecting exit 0.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "store/json.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/stdio_engine.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::read_text;
using test::Sandbox;

using EngineOverStdio = test::StdioEngineTest;

// The counters of a summary that say what a run did.
Json counts(const Json& summary) {
  // Keeps only these counters of a run summary, so comparisons ignore every other field.
  Json out = Json::object();
  for (const char* key : {"success", "copied", "updated", "deleted", "skipped", "failed", "errors"})
    out[key] = summary[key];
  return out;
}

TEST_F(EngineOverStdio, SavedTaskPreviewsRealFolders) {
  box.write("Work/a.txt", "0123456789");
  box.write("Work/sub/b.txt", std::string(20, 'b'));
  box.write("Work/node_modules/skip.js", "x");
  box.write("T/Work/stale.txt", "old");
  const Json task = {{"id", ""},
                     {"name", ""},
                     {"source", {{"type", "path"}, {"path", disk("Work")}}},
                     {"targetDir", disk("T")},
                     {"mode", "mirror"},
                     {"excludes", Json::array()},
                     {"enabled", true}};
  // The task is saved with an empty id and name. The reply carries the id the engine chose and a
  // name taken from the source folder, and config.json appears under bin/data.
  const Json saved = call("save_task", {{"task", task}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  const std::string id = saved["ok"]["id"];
  EXPECT_EQ(saved["ok"]["name"], "Work");
  EXPECT_TRUE(fs::exists(box.path("bin/data/config.json")));

  const Json preview = call("preview_task", {{"taskId", id}});
  ASSERT_TRUE(preview.contains("ok")) << preview.dump();
  const Json& plan = preview["ok"];
  Json actions = Json::array();
  for (const auto& item : plan["items"])
    actions.push_back(item["action"].get<std::string>() + " " + item["relativePath"].get<std::string>());
  // Actions come in path order. node_modules/skip.js gets no action even though excludes is empty,
  // and mirror mode deletes stale.txt.
  EXPECT_EQ(actions,
            Json::array({"create Work/a.txt", "create Work/sub", "create Work/sub/b.txt", "delete Work/stale.txt"}));
  EXPECT_EQ(plan["items"][0]["sourcePath"], disk("Work/a.txt"));
  // The target is shown resolved; on Windows that may be its "\\?\" form.
  std::string target_path = plan["items"][0]["targetPath"];
  if (target_path.starts_with("\\\\?\\")) target_path.erase(0, 4);
  EXPECT_EQ(target_path, disk("T/Work/a.txt"));
  // 30 bytes: 10 in a.txt and 20 in sub/b.txt; the delete moves no bytes.
  EXPECT_EQ(plan["bytesToCopy"], 30);
  EXPECT_EQ(plan["deleteCount"], 1);
  EXPECT_EQ(plan["taskName"], "Work");

  // A second task with the same target T and a source folder named work, differing from Work only
  // in case, is refused as overlapping.
  const Json clash = call("save_task", {{"task",
                                         {{"id", "other"},
                                          {"name", "Other"},
                                          {"source", {{"type", "path"}, {"path", disk("Else/work")}}},
                                          {"targetDir", disk("T")},
                                          {"mode", "incremental"},
                                          {"excludes", Json::array()},
                                          {"enabled", true}}}});
  EXPECT_EQ(clash["error"], "任务「Other」和「Work」的目标备份目录重叠，请分别选择不同的目标目录");
  // An unknown task id is answered with an error, not an empty plan.
  EXPECT_EQ(call("preview_task", {{"taskId", "missing"}})["error"], "任务不存在");

#ifndef _WIN32  // FIFOs are POSIX's
  // A FIFO in the source is passed over without blocking the walk.
  ASSERT_EQ(::mkfifo(box.path("Work/pipe").c_str(), 0644), 0);
  Json unsaved = task;
  unsaved["source"]["path"] = root + "/Work/pipe";
  // A source that is itself a FIFO is refused as unsupported.
  EXPECT_EQ(call("preview_task_object", {{"task", unsaved}})["error"], "不支持的源路径: " + root + "/Work/pipe");
  const Json again = call("preview_task", {{"taskId", id}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  // Inside the saved task's folder the FIFO is skipped: there are still three creates, a.txt, sub
  // and sub/b.txt.
  EXPECT_EQ(again["ok"]["createCount"], 3);
#endif

  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}

#ifndef _WIN32  // names are bytes on POSIX; Windows names are UTF-16 and cannot be invalid UTF-8
TEST_F(EngineOverStdio, NamesThatAreNotUtf8AreBackedUpUpdatedAndMirrored) {
  for (const std::string mode : {"incremental", "mirror"}) {
    SCOPED_TRACE(mode);
    // Names from an old archive in a legacy encoding.
    const std::string src = mode + "/Work";
    box.write(src + "/dir\xff/a.txt", "a1");
    box.write(src + "/dir\xff/b.txt", "b");
    box.write(src + "/dir\xff/sub\xfe/c.txt", "c");
    box.write(src + "/caf\xe9.txt", "latin-1");
    const std::string target = root + "/" + mode + "/T";
    const std::string id = save(root + "/" + src, target, mode);

    const Json preview = call("preview_task", {{"taskId", id}});
    ASSERT_TRUE(preview.contains("ok")) << preview.dump();
    // Item 3 is dir\xff/a.txt. Paths are shown as text with U+FFFD, while the files written below
    // keep their own bytes.
    EXPECT_EQ(preview["ok"]["items"][3]["relativePath"], "Work/dir\uFFFD/a.txt") << "shown as text";
    EXPECT_EQ(preview["ok"]["items"][3]["targetPath"], target + "/Work/dir\uFFFD/a.txt");

    auto ok = [](int copied, int updated, int deleted) {
      return Json{{"success", true}, {"copied", copied}, {"updated", updated},     {"deleted", deleted},
                  {"skipped", 0},    {"failed", 0},      {"errors", Json::array()}};
    };
    EXPECT_EQ(counts(run(id)), ok(5, 0, 0)) << "the root and four files";
    const std::string backup = mode + "/T/Work";
    EXPECT_EQ(read_text(box.path(backup + "/dir\xff/a.txt")), "a1");
    EXPECT_EQ(read_text(box.path(backup + "/dir\xff/sub\xfe/c.txt")), "c");
    EXPECT_EQ(read_text(box.path(backup + "/caf\xe9.txt")), "latin-1");
    EXPECT_EQ(counts(run(id)), ok(0, 0, 0)) << "a second run finds the backup equal";

    box.write(src + "/dir\xff/a.txt", "a2, longer");
    fs::remove(box.path(src + "/dir\xff/b.txt"));
    fs::remove_all(box.path(src + "/dir\xff/sub\xfe"));
    const bool mirror = mode == "mirror";
    // After the edit a.txt is updated. Mirror also deletes b.txt, c.txt and the folder holding
    // c.txt, 3 in all, where incremental keeps them.
    EXPECT_EQ(counts(run(id)), ok(0, 1, mirror ? 3 : 0));
    EXPECT_EQ(read_text(box.path(backup + "/dir\xff/a.txt")), "a2, longer");
    EXPECT_EQ(fs::exists(box.path(backup + "/dir\xff/b.txt")), !mirror);
    EXPECT_EQ(fs::exists(box.path(backup + "/dir\xff/sub\xfe")), !mirror);
  }
  // The desktop's items are named by their own bytes too.
  box.write("home/Desktop/old\xff/a.txt", "a");
  box.write("home/Desktop/note\xfe.txt", "n");
  // An empty source saves a desktop task, backed up under the fixed folder name checked below.
  const std::string desk = save("", root + "/TD", "mirror");
  // The root, the desktop folder (a root entry of its own) and two files.
  EXPECT_EQ(counts(run(desk)), (Json{{"success", true},
                                     {"copied", 4},
                                     {"updated", 0},
                                     {"deleted", 0},
                                     {"skipped", 0},
                                     {"failed", 0},
                                     {"errors", Json::array()}}));
  EXPECT_EQ(read_text(box.path("TD/桌面备份/old\xff/a.txt")), "a");
  EXPECT_EQ(read_text(box.path("TD/桌面备份/note\xfe.txt")), "n");
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}
#endif

TEST_F(EngineOverStdio, ARunFirstRemovesTheTemporaryFilesAKilledRunLeft) {
  // A lower-case version 4 UUID, the form a run's temporary copies carry after the dot-prefixed
  // file name.
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::vector<std::string> leftovers = {".a.txt." + uuid + ".vellumbak.tmp",
                                              "sub/.b.txt." + uuid + ".vellumbak.tmp"};
  // Each name differs from a leftover in one way: letter case, UUID version digit, a trailing
  // character, no leading dot, or no file name. All of them must survive.
  const std::vector<std::string> near_misses = {
#ifndef _WIN32  // on Windows the upper-case name is the leftover's own file
      ".a.txt.0F8FAD5B-D9CB-469F-A165-70867728950E.vellumbak.tmp",  // upper case
#endif
      ".a.txt.0f8fad5b-d9cb-169f-a165-70867728950e.vellumbak.tmp",  // not version 4
      ".a.txt.0f8fad5b-d9cb-469f-a165-70867728950ex.vellumbak.tmp",
      "a.txt." + uuid + ".vellumbak.tmp",
      "." + uuid + ".vellumbak.tmp",
  };
  box.write("Outside/kept.txt", "outside");
  box.write("File.txt", "f");
  for (const std::string mode : {"incremental", "mirror"}) {
    SCOPED_TRACE(mode);
    const std::string src = mode + "/Work";
    box.write(src + "/a.txt", "a");
    box.write(src + "/sub/b.txt", "b");
    const std::string id = save(disk(src), disk(mode + "/T"), mode);
    const std::string file_id = save(disk("File.txt"), disk(mode + "/TF"), mode);
    ASSERT_TRUE(run(id)["success"]);
    const Json file_run = run(file_id);
    ASSERT_TRUE(file_run["success"]) << file_run.dump();

    const std::string backup = mode + "/T/Work/";
    for (const auto& name : leftovers) box.write(backup + name, "half a copy");
    for (const auto& name : near_misses) box.write(backup + name, "someone's file");
    // A folder with a leftover's name must be kept.
    box.write(backup + ".d." + uuid + ".vellumbak.tmp/inside", "a folder of that name");
#ifndef _WIN32  // the Windows standard library here makes no symbolic links
    fs::create_symlink(box.path("Outside/kept.txt"), box.path(backup + ".l." + uuid + ".vellumbak.tmp"));
#endif
    // For a single-file task, only the temporary copy named after its own file is removed; the one
    // with another name stays.
    box.write(mode + "/TF/.File.txt." + uuid + ".vellumbak.tmp", "half a copy");
    box.write(mode + "/TF/.Other.txt." + uuid + ".vellumbak.tmp", "another task's");

    ASSERT_TRUE(call("preview_task", {{"taskId", id}}).contains("ok"));
    EXPECT_TRUE(fs::exists(box.path(backup + leftovers[0]))) << "a preview writes nothing";

    // The cleanup run copies nothing and deletes nothing. Removing leftovers is not counted, and
    // the backup is otherwise unchanged since the first run.
    EXPECT_EQ(counts(run(id)), counts(Json{{"success", true},
                                           {"copied", 0},
                                           {"updated", 0},
                                           {"deleted", 0},
                                           {"skipped", 0},
                                           {"failed", 0},
                                           {"errors", Json::array()}}));
    ASSERT_TRUE(run(file_id)["success"]);
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(box.path(backup + name))) << name;
    for (const auto& name : near_misses) EXPECT_EQ(read_text(box.path(backup + name)), "someone's file") << name;
    EXPECT_TRUE(fs::exists(box.path(backup + ".d." + uuid + ".vellumbak.tmp/inside")));
#ifndef _WIN32
    // A link so named is one a killed run made before renaming it into place:
    // it goes as itself, what it names stays.
    EXPECT_FALSE(fs::exists(fs::symlink_status(box.path(backup + ".l." + uuid + ".vellumbak.tmp"))));
#endif
    EXPECT_EQ(read_text(box.path("Outside/kept.txt")), "outside");
    EXPECT_FALSE(fs::exists(box.path(mode + "/TF/.File.txt." + uuid + ".vellumbak.tmp")));
    EXPECT_TRUE(fs::exists(box.path(mode + "/TF/.Other.txt." + uuid + ".vellumbak.tmp")));
  }
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}

// Coalesced progress: a handful of events for thousands of items, the last
// one of each run exact and before the answer.
TEST_F(EngineOverStdio, CoalescedProgressEndsWithTheExactCounts) {
  // 3000 two-byte files spread over 40 folders, d0 to d39.
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) box.write("Many/d" + std::to_string(i % 40) + "/f" + std::to_string(i), "xy");
  const std::string id = save(disk("Many"), disk("T"), "incremental");
  // paths holds one empty path, which restores the whole backup into Back, as the item count below
  // shows.
  const auto restore_args = [&](const Json& progress) {
    return Json{{"taskId", id}, {"paths", {""}}, {"destination", disk("Back")}, {"progress", progress}};
  };
  struct Case {
    std::string cmd;
    Json args;
    std::string event;
    int items;  // what it goes through: the folders too (and a run, the root)
  };
  // A run goes through 3000 files, 40 folders and the root; a restore goes through the same minus
  // the root.
  const std::vector<Case> cases = {
      {"run_tasks", {{"taskIds", {id}}, {"progress", "coalesced"}}, "backup-progress", kFiles + 41},
      {"restore", restore_args("coalesced"), "restore-progress", kFiles + 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    const int request = next_id++;
    child.write_line(dump_line(Json{{"id", request}, {"cmd", c.cmd}, {"args", c.args}}));
    std::vector<Json> events;
    Json answer;
    // Reads until the reply with this request's id, collecting matching events on the way, so
    // every counted event came before the reply.
    while (auto line = child.read_line()) {
      auto msg = parse_json(*line);
      ASSERT_TRUE(msg) << *line;
      if (msg->value("event", "") == c.event) events.push_back((*msg)["payload"]);
      if (msg->contains("id") && (*msg)["id"] == request) {
        answer = *msg;
        break;
      }
    }
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    ASSERT_FALSE(events.empty());
    // Coalescing keeps events below one per ten files, here fewer than 300.
    EXPECT_LT(events.size(), static_cast<std::size_t>(kFiles / 10));
    const Json& last = events.back();
    EXPECT_EQ(last["phase"], "applying");
    EXPECT_EQ(last["done"], last["total"]);
    EXPECT_EQ(last["total"], c.items);
    // The last event is exact: done equals total, and 6000 bytes are done of 6000.
    EXPECT_EQ(last["bytesDone"], 2 * kFiles);
    EXPECT_EQ(last["bytesDone"], last["bytesTotal"]);
  }
  // Progress accepts only the strings every or coalesced; other values are refused with errors
  // naming the argument and the command.
  EXPECT_EQ(call("run_tasks", {{"taskIds", {id}}, {"progress", "all"}})["error"],
            "invalid args `progress` for command `run_tasks`: unknown variant `all`, expected `every` or "
            "`coalesced`");
  EXPECT_EQ(call("restore", restore_args(1))["error"],
            "invalid args `progress` for command `restore`: invalid type: integer `1`, expected a string");
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace vellum
