// The main journey over --stdio on every system the program builds for
// (under Wine for Windows): save a task, preview it, run it, mirror with
// the deletion guard, restore. Paths go in and come out in the system's
// own form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/path_text.h"
#include "store/json.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::read_text;
using test::Sandbox;

// The sandbox folder as the program will name it: absolute, links
// resolved, without a "\\?\" prefix the standard library may add.
std::string text_of_root(const fs::path& root) {
  std::string text = platform::path_text(fs::canonical(root));
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  return text;
}

class StdioRoundTrip : public ::testing::Test {
 protected:
  Sandbox box;
  std::string root = text_of_root(box.root());
  // A copy of the program keeps its data beside itself, in the sandbox.
  fs::path exe = [this] {
    const fs::path built = fs::absolute(VELLUM_EXE);
    const fs::path copy = box.path("bin") / built.filename();
    fs::create_directories(copy.parent_path());
    fs::copy_file(built, copy);
    return copy;
  }();
  ChildProcess child{exe, {"--stdio"}, {{"HOME", root + "/home"}, {"XDG_CONFIG_HOME", root + "/config"}}};
  int next_id = 1;

  // A path below the sandbox in this system's form.
  std::string disk(std::string rel) const {
    std::replace(rel.begin(), rel.end(), '/', platform::kPathSeparator);
    return root + platform::kPathSeparator + rel;
  }

  Json call(const std::string& cmd, const Json& args) {
    const int id = next_id++;
    child.write_line(dump_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}));
    for (;;) {
      auto line = child.read_line(std::chrono::seconds(60));
      if (!line) return Json{{"error", "no answer"}};
      // Binary standard output: no "\r" before the line end on any system.
      EXPECT_FALSE(line->ends_with('\r'));
      auto msg = parse_json(*line);
      if (msg && msg->contains("id") && (*msg)["id"] == id) return *msg;
    }
  }

  std::string save(const std::string& source, const std::string& target, const std::string& mode) {
    const Json saved = call("save_task", {{"task",
                                           {{"id", ""},
                                            {"name", ""},
                                            {"source", {{"type", "path"}, {"path", source}}},
                                            {"targetDir", target},
                                            {"mode", mode},
                                            {"excludes", Json::array()},
                                            {"enabled", true}}}});
    EXPECT_TRUE(saved.contains("ok")) << saved.dump();
    return saved.contains("ok") ? saved["ok"]["id"].get<std::string>() : std::string();
  }

  Json run(const std::string& id, const Json& allow = Json::array()) {
    const Json answer = call("run_tasks", {{"taskIds", {id}}, {"allowDeletions", allow}});
    EXPECT_TRUE(answer.contains("ok") && answer["ok"].size() == 1) << answer.dump();
    return answer.contains("ok") ? answer["ok"][0] : Json();
  }
};

TEST_F(StdioRoundTrip, SavePreviewRunAndRestore) {
  box.write("Work/a.txt", "0123456789");
  box.write("Work/子目录/b.txt", std::string(20, 'b'));
  // A target folder with a non-ASCII name, made by the run itself.
  const std::string id = save(disk("Work"), disk("备份/T"), "incremental");

  const Json preview = call("preview_task", {{"taskId", id}});
  ASSERT_TRUE(preview.contains("ok")) << preview.dump();
  Json actions = Json::array();
  for (const auto& item : preview["ok"]["items"]) {
    actions.push_back(item["action"].get<std::string>() + " " + item["relativePath"].get<std::string>());
  }
  EXPECT_EQ(actions,
            Json::array({"create Work", "create Work/a.txt", "create Work/子目录", "create Work/子目录/b.txt"}));
  EXPECT_EQ(preview["ok"]["items"][1]["sourcePath"], disk("Work/a.txt"));
  // The target is shown resolved, in the form people know: never "\\?\...".
  EXPECT_EQ(preview["ok"]["items"][1]["targetPath"], disk("备份/T/Work/a.txt"));
  EXPECT_EQ(preview["ok"]["bytesToCopy"], 30);

  const Json first = run(id);
  EXPECT_TRUE(first["success"]) << first.dump();
  EXPECT_EQ(read_text(box.path("备份/T/Work/子目录/b.txt")), std::string(20, 'b'));
  EXPECT_EQ(run(id)["copied"], 0) << "a second run finds the backup equal";

  const Json restored = call("restore", {{"taskId", id}, {"paths", {""}}, {"destination", disk("Back")}});
  ASSERT_TRUE(restored.contains("ok")) << restored.dump();
  EXPECT_TRUE(restored["ok"]["success"]) << restored.dump();
  EXPECT_EQ(read_text(box.path("Back/a.txt")), "0123456789");
  EXPECT_EQ(read_text(box.path("Back/子目录/b.txt")), std::string(20, 'b'));
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(StdioRoundTrip, MirrorDeletesAndTheGuardWaitsForAYes) {
  for (const char* name : {"a", "b", "c"}) box.write(std::string("Src/") + name + ".txt", name);
  const std::string id = save(disk("Src"), disk("M"), "mirror");
  ASSERT_TRUE(run(id)["success"]);

  fs::remove(box.path("Src/a.txt"));
  EXPECT_EQ(run(id)["deleted"], 1) << "a single deletion is below the guard";
  EXPECT_FALSE(fs::exists(box.path("M/Src/a.txt")));

  // An emptied source (a disk that was not plugged in, say) trips it at any count.
  fs::remove(box.path("Src/b.txt"));
  fs::remove(box.path("Src/c.txt"));
  const Json held = run(id);
  EXPECT_TRUE(held["deletionGuard"].is_object()) << held.dump();
  EXPECT_EQ(held["deleted"], 0);
  EXPECT_EQ(read_text(box.path("M/Src/b.txt")), "b");

  const Json allowed = run(id, Json::array({id}));
  EXPECT_TRUE(allowed["success"]) << allowed.dump();
  EXPECT_EQ(allowed["deleted"], 2);
  EXPECT_FALSE(fs::exists(box.path("M/Src/b.txt")));
  EXPECT_FALSE(fs::exists(box.path("M/Src/c.txt")));
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace vellum
