#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/path_text.h"
#include "store/json.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace vellum::test {

// The program over --stdio, run from a copy inside the sandbox, so its data
// folder is the sandbox's "bin/data" and nothing of the machine's own
// configuration is read. For the integration tests (VELLUM_EXE).
class StdioEngineTest : public ::testing::Test {
 protected:
  explicit StdioEngineTest(std::chrono::milliseconds answer_wait = std::chrono::seconds(20))
      : answer_wait_(answer_wait) {}

  Sandbox box;
  // The sandbox folder as the program names it: absolute, links resolved,
  // without a "\\?\" prefix the standard library may add on Windows.
  std::string root = [this] {
    std::string text = platform::path_text(std::filesystem::canonical(box.root()));
    if (text.starts_with("\\\\?\\")) text.erase(0, 4);
    return text;
  }();
  std::filesystem::path exe = [this] {
    const std::filesystem::path copy = box.path("bin") / std::filesystem::path(VELLUM_EXE).filename();
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(VELLUM_EXE, copy);
    return copy;
  }();
  ChildProcess child{exe, {"--stdio"}, {{"HOME", root + "/home"}, {"XDG_CONFIG_HOME", root + "/config"}}};
  int next_id = 1;

  // A path below the sandbox in this system's form ("/" between the names of `rel`).
  std::string disk(std::string rel) const {
    std::replace(rel.begin(), rel.end(), '/', platform::kPathSeparator);
    return root + platform::kPathSeparator + rel;
  }

  Json call(const std::string& cmd, const Json& args) {
    const int id = next_id++;
    child.write_line(dump_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}));
    for (;;) {
      auto line = child.read_line(answer_wait_);
      if (!line) return Json{{"error", "no answer"}};
      auto msg = parse_json(*line);
      if (msg && msg->contains("id") && (*msg)["id"] == id) return *msg;
    }
  }

  // Saves a task of the folder or file `source` (or, given "", the desktop) and answers its id.
  std::string save(const std::string& source, const std::string& target, const std::string& mode = "mirror") {
    const Json spec = source.empty() ? Json{{"type", "desktop"}} : Json{{"type", "path"}, {"path", source}};
    const Json saved = call("save_task", {{"task",
                                           {{"id", ""},
                                            {"name", ""},
                                            {"source", spec},
                                            {"targetDir", target},
                                            {"mode", mode},
                                            {"excludes", Json::array()},
                                            {"enabled", true}}}});
    EXPECT_TRUE(saved.contains("ok")) << saved.dump();
    return saved.contains("ok") ? saved["ok"]["id"].get<std::string>() : std::string();
  }

  // Runs one task and answers its summary.
  Json run(const std::string& id) {
    const Json answer = call("run_tasks", {{"taskIds", {id}}});
    EXPECT_TRUE(answer.contains("ok") && answer["ok"].size() == 1) << answer.dump();
    return answer.contains("ok") ? answer["ok"][0] : Json();
  }

 private:
  std::chrono::milliseconds answer_wait_;
};

}  // namespace vellum::test
