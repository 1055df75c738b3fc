/*
 * Tests the task commands through `dispatch_command`, on a context whose `AppState` lives in the
 * sandbox's "data" folder. The tests cover ids and names assigned by `save_task`, refusals that
 * leave config.json byte for byte as it was, `preview_task` and `preview_task_object` with their
 * item limit, the poisoned-lock error, and how a task's `target_id` follows the marker in its
 * target folder. `config_text` reads the saved file, or "(absent)" when it was never written, so
 * comparisons also cover a file that does not exist yet.
 */
#include "app/commands/task_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "store/codec.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::Sandbox;

class TaskCommands : public ::testing::Test {
 protected:
  Sandbox box;
  // `canonical` resolves links in the sandbox root, so every path the tests build is absolute and
  // free of links.
  std::string root = fs::canonical(box.root()).string();
  // `box` is declared before `root` and `ctx`, so the sandbox exists before both are initialised.
  CommandContext ctx{AppState::open_in(box.path("data")), std::make_shared<NullEventSink>()};

  Json task_json(const std::string& id, const std::string& name, const std::string& source,
                 const std::string& target) const {
    BackupTask t;
    t.id = id;
    t.name = name;
    t.source = SourceSpec::from_path(source);
    t.target_dir = target;
    return to_json(t);
  }

  // Each call goes through the full command table, with the task wrapped under the "task" key.
  Result<Json> save(const Json& task) const { return dispatch_command(ctx, "save_task", Json{{"task", task}}); }

  std::string config_text() const {
    const auto p = box.path("data/config.json");
    return fs::exists(p) ? read_text(p) : std::string("(absent)");
  }

  void poison_config_lock() const {
    try {
      // `value()` asserts that the lock is sound. The throw then releases it during unwinding,
      // which poisons it, and every later command that needs the configuration fails.
      auto lock = ctx.state->config.lock().value();
      throw std::runtime_error("fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
  }
};

TEST_F(TaskCommands, SaveAssignsIdAppendsAndReplacesInPlace) {
  box.mkdir("Docs");
  ASSERT_TRUE(save(task_json("first", "First", root + "/Other", root + "/T1")));
  // An empty id is replaced by a 36-character one, and a blank name by the last part of the source
  // path, "Docs".
  auto saved = save(task_json("", "  ", root + "/Docs", root + "/T"));
  ASSERT_TRUE(saved) << saved.error();
  const std::string id = (*saved)["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ((*saved)["name"], "Docs");
  Json changed = *saved;
  changed["name"] = "Renamed";
  // Saving again with the same id replaces the task in place, which is why it stays at index 1
  // after "third" is appended.
  ASSERT_TRUE(save(changed));
  ASSERT_TRUE(save(task_json("third", "Third", root + "/Third", root + "/T3")));
  const auto config = parse_json(config_text()).value();
  ASSERT_EQ(config["tasks"].size(), 3u);
  EXPECT_EQ(config["tasks"][1]["id"], id);
  EXPECT_EQ(config["tasks"][1]["name"], "Renamed");
}

TEST_F(TaskCommands, RefusedSavesLeaveConfigUntouched) {
  box.mkdir("C/Docs");
  ASSERT_TRUE(save(task_json("a", "Alpha", root + "/C/Docs", root + "/T")));
  const std::string before = config_text();
  Json interval = task_json("", "Every", root + "/X", root + "/TX");
  interval["schedule"] = Json{{"kind", "interval_hours"}, {"everyHours", 200u}};
  struct Case {
    Json task;
    std::string error;
  };
  // The first case is an interval of 200 hours. The others are a target overlapping Alpha's,
  // relative target and source paths, a target inside the source, and a second task on Alpha's
  // source and target.
  const std::vector<Case> cases = {
      {interval, "定时间隔应为 1—168 小时"},
      {task_json("b", "Beta", root + "/D/Docs", root + "/T"),
       "任务「Beta」和「Alpha」的目标备份目录重叠，请分别选择不同的目标目录"},
      {task_json("c", "Gamma", root + "/E", "relative/T"), "目标目录必须填写绝对路径"},
      {task_json("d", "Delta", "relative", root + "/T4"), "源路径必须填写绝对路径"},
      // What its first run would refuse: a target inside the source, or the backup of another task of
      // the same source (two tasks writing one backup).
      {task_json("g", "Inside", root + "/C/Docs", root + "/C/Docs/backup"), "源路径和目标目录不能相同或互相包含"},
      {task_json("h", "Twin", root + "/C/Docs", root + "/T"),
       "任务「Twin」和「Alpha」的目标备份目录重叠，请分别选择不同的目标目录"},
  };
  for (const auto& c : cases) {
    const auto result = save(c.task);
    // Each refusal is compared with its exact message, and the file must be unchanged after it.
    EXPECT_EQ(result ? std::string("(saved)") : result.error(), c.error);
    EXPECT_EQ(config_text(), before);
  }
  EXPECT_EQ(dispatch_command(ctx, "save_task", Json::object()).error(),
            "invalid args `task` for command `save_task`: missing required key `task`");
  // A stored task whose target became a file blocks every save until it is fixed.
  box.write("T", "now a file");
  // The stored task "a" targets T, so once T is a file, this save fails on the stored task, not on
  // "e".
  EXPECT_EQ(save(task_json("e", "Eps", root + "/F", root + "/T5")).error(), "目标路径不是目录");
  EXPECT_EQ(config_text(), before);
  poison_config_lock();
  EXPECT_EQ(save(task_json("f", "Phi", root + "/G", root + "/T6")).error(),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(config_text(), before);
}

TEST_F(TaskCommands, PreviewStoredTaskAndGivenTask) {
  box.write("Work/a.txt", "12345");
  box.write("Work/node_modules/x.js", "x");
  ASSERT_TRUE(save(task_json("w", "Work", root + "/Work", root + "/T")));
  auto plan = dispatch_command(ctx, "preview_task", Json{{"taskId", "w"}});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ((*plan)["taskId"], "w");
  EXPECT_EQ((*plan)["createCount"], 2);  // node_modules is in the global list
  EXPECT_EQ((*plan)["bytesToCopy"], 5);
  EXPECT_EQ(dispatch_command(ctx, "preview_task", Json{{"taskId", "nope"}}).error(), "任务不存在");

  Json unsaved = task_json("", "", root + "/Work", root + "/T");
  unsaved["excludes"] = Json::array({"*.txt"});
  auto given = dispatch_command(ctx, "preview_task_object", Json{{"task", unsaved}});
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ((*given)["createCount"], 3);
  Json inside = task_json("", "", root + "/Work", root + "/Work/T");
  EXPECT_EQ(dispatch_command(ctx, "preview_task_object", Json{{"task", inside}}).error(),
            "源路径和目标目录不能相同或互相包含");

  // maxItems keeps the first items and the whole plan's figures.
  struct Limit {
    Json max_items;
    std::size_t items;
  };
  // `maxItems` null keeps every item and 0 keeps none; a limit past the end keeps all 2.
  // `createCount` counts the whole plan whatever the limit, and the items kept start with the
  // plan's first item.
  for (const auto& c : {Limit{nullptr, 2}, Limit{1, 1}, Limit{0, 0}, Limit{5, 2}}) {
    auto limited = dispatch_command(ctx, "preview_task", Json{{"taskId", "w"}, {"maxItems", c.max_items}});
    ASSERT_TRUE(limited) << limited.error();
    EXPECT_EQ((*limited)["items"].size(), c.items) << c.max_items;
    EXPECT_EQ((*limited)["createCount"], 2);
    if (c.items > 0) EXPECT_EQ((*limited)["items"][0], (*plan)["items"][0]);
  }
  EXPECT_EQ(dispatch_command(ctx, "preview_task_object", Json{{"task", unsaved}, {"maxItems", 1}})->at("items").size(),
            1u);
  // A negative limit fails while the arguments are read, before any planning.
  EXPECT_EQ(dispatch_command(ctx, "preview_task", Json{{"taskId", "w"}, {"maxItems", -1}}).error(),
            "invalid args `maxItems` for command `preview_task`: invalid value: integer `-1`, expected u32");

  poison_config_lock();
  EXPECT_EQ(dispatch_command(ctx, "preview_task", Json{{"taskId", "w"}}).error(),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(dispatch_command(ctx, "preview_task_object", Json{{"task", unsaved}}).error(),
            "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace vellum

namespace vellum {
namespace {

// A save keeps the task's disk while its target folder stays, also when the
// saving page or script leaves targetId out; a new folder is tied anew by its
// next run unless it holds the same marker.
TEST_F(TaskCommands, SaveKeepsTheDiskOnlyWhereItsMarkerIs) {
  // The marker in T and the one in Moved carry the same id; Other has none.
  box.mkdir("Docs");
  box.write("T/.vellum-target", R"({"id":"disk-1"})");
  box.write("Moved/.vellum-target", R"({"id":"disk-1"})");
  box.mkdir("Other");
  // The task is stored directly through `update_config`, with `target_id` already set, without
  // going through `save_task`.
  ASSERT_TRUE(ctx.state->update_config([&](AppConfig& cfg) -> Status {
    BackupTask t = backup_task_from_json(task_json("k", "K", root + "/Docs", root + "/T")).value();
    t.target_id = "disk-1";
    cfg.tasks.push_back(t);
    return {};
  }));
  const auto stored_id = [&] {
    auto cfg = ctx.state->config.lock();
    return (*cfg)->tasks.at(0).target_id;
  };
  struct Case {
    const char* label;
    std::string target;
    std::optional<std::string> sent_id;
    std::optional<std::string> kept;
  };
  // The id kept comes from the marker in the target folder, never from the `targetId` sent: a
  // forged id is ignored, and a folder without a marker clears it.
  const Case cases[] = {
      {"same folder, member left out", root + "/T", std::nullopt, "disk-1"},
      {"same folder, another id sent", root + "/T", "forged", "disk-1"},
      {"the disk found elsewhere", root + "/Moved", std::nullopt, "disk-1"},
      {"a folder without the marker", root + "/Other", "disk-1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json task = task_json("k", "K", root + "/Docs", c.target);
    // A left-out member is sent as null here; the stored id must not depend on it.
    task["targetId"] = c.sent_id ? Json(*c.sent_id) : Json(nullptr);
    auto saved = save(task);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(stored_id(), c.kept);
    EXPECT_EQ((*saved)["targetId"], c.kept ? Json(*c.kept) : Json(nullptr));
  }
}

}  // namespace
}  // namespace vellum
