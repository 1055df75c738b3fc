#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "store/json.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::Sandbox;

// The program runs from a copy inside the sandbox, so its data folder is the
// sandbox's "data" and nothing of the machine's own configuration is read.
class EngineOverStdio : public ::testing::Test {
 protected:
  Sandbox box;
  std::string root = fs::canonical(box.root()).string();
  fs::path exe = [this] {
    const fs::path copy = box.path("bin/vellum-backup");
    fs::create_directories(copy.parent_path());
    fs::copy_file(VELLUM_EXE, copy);
    return copy;
  }();
  ChildProcess child{exe, {"--stdio"}, {{"HOME", root + "/home"}, {"XDG_CONFIG_HOME", root + "/config"}}};
  int next_id = 1;

  Json call(const std::string& cmd, const Json& args) {
    const int id = next_id++;
    child.write_line(dump_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}));
    for (;;) {
      auto line = child.read_line();
      if (!line) return Json{{"error", "no answer"}};
      auto msg = parse_json(*line);
      if (msg && msg->contains("id") && (*msg)["id"] == id) return *msg;
    }
  }
};

TEST_F(EngineOverStdio, SavedTaskPreviewsRealFolders) {
  box.write("Work/a.txt", "0123456789");
  box.write("Work/sub/b.txt", std::string(20, 'b'));
  box.write("Work/node_modules/skip.js", "x");
  box.write("T/Work/stale.txt", "old");
  const Json task = {{"id", ""},       {"name", ""},          {"source", {{"type", "path"}, {"path", root + "/Work"}}},
                     {"targetDir", root + "/T"}, {"mode", "mirror"}, {"excludes", Json::array()},
                     {"enabled", true}};
  const Json saved = call("save_task", {{"task", task}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  const std::string id = saved["ok"]["id"];
  EXPECT_EQ(saved["ok"]["name"], "Work");
  EXPECT_TRUE(fs::exists(box.path("bin/data/config.json")));

  const Json preview = call("preview_task", {{"taskId", id}});
  ASSERT_TRUE(preview.contains("ok")) << preview.dump();
  const Json& plan = preview["ok"];
  Json actions = Json::array();
  for (const auto& item : plan["items"]) actions.push_back(item["action"].get<std::string>() + " " + item["relativePath"].get<std::string>());
  EXPECT_EQ(actions, Json::array({"create Work/a.txt", "create Work/sub", "create Work/sub/b.txt", "delete Work/stale.txt"}));
  EXPECT_EQ(plan["items"][0]["sourcePath"], root + "/Work/a.txt");
  EXPECT_EQ(plan["items"][0]["targetPath"], root + "/T/Work/a.txt");
  EXPECT_EQ(plan["bytesToCopy"], 30);
  EXPECT_EQ(plan["deleteCount"], 1);
  EXPECT_EQ(plan["taskName"], "Work");

  const Json clash = call("save_task", {{"task", {{"id", "other"},
                                                  {"name", "Other"},
                                                  {"source", {{"type", "path"}, {"path", root + "/Else/work"}}},
                                                  {"targetDir", root + "/T"},
                                                  {"mode", "incremental"},
                                                  {"excludes", Json::array()},
                                                  {"enabled", true}}}});
  EXPECT_EQ(clash["error"], "任务「Other」和「Work」的目标备份目录重叠，请分别选择不同的目标目录");
  EXPECT_EQ(call("preview_task", {{"taskId", "missing"}})["error"], "任务不存在");

  // A FIFO in the source is passed over without blocking the walk.
  ASSERT_EQ(::mkfifo(box.path("Work/pipe").c_str(), 0644), 0);
  Json unsaved = task;
  unsaved["source"]["path"] = root + "/Work/pipe";
  EXPECT_EQ(call("preview_task_object", {{"task", unsaved}})["error"], "不支持的源路径: " + root + "/Work/pipe");
  const Json again = call("preview_task", {{"taskId", id}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["createCount"], 3);

  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace vellum
