// One owner per data folder, through the real executable: a copy of it in a
// private folder, so that its data folder ("data" beside the copy) and its
// socket belong to the test.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "store/codec.h"
#include "store/config_store.h"
#include "store/json.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::Sandbox;

class OwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sb.path("app/data"));
    fs::copy_file(VELLUM_EXE, exe());
  }
  fs::path exe() const { return sb.path("app") / fs::path(VELLUM_EXE).filename(); }

  std::string task_json(const std::string& name) const {
    BackupTask t;
    t.name = name;
    t.source = SourceSpec::from_path(sb.path("src/" + name).string());
    t.target_dir = sb.path("dst").string();
    return dump_line(to_json(t));
  }

  // The answer to request `id`; events and other answers are skipped.
  static Json answer(ChildProcess& child, int id) {
    while (auto line = child.read_line(30s)) {
      auto j = parse_json(*line);
      if (j && j->contains("id") && (*j)["id"] == id) return *j;
    }
    ADD_FAILURE() << "no answer to " << id;
    return Json();
  }

  // Waits until the owner serves its socket: a second process then gets
  // its answers from it.
  static void wait_until_serving(ChildProcess& owner) {
    owner.write_line(R"({"id":0,"cmd":"get_data_dir"})");
    (void)answer(owner, 0);
  }

  Sandbox sb;
};

TEST_F(OwnerTest, ClientsAndTheOwnerSavingAtOnceKeepEveryEdit) {
  ChildProcess owner(exe(), {"--stdio"});
  wait_until_serving(owner);
  ChildProcess a(exe(), {"--stdio"});
  ChildProcess b(exe(), {"--stdio"});
  constexpr int kEach = 15;
  for (int i = 1; i <= kEach; ++i) {
    owner.write_line(R"({"id":)" + std::to_string(i) + R"(,"cmd":"save_task","args":{"task":)" +
                     task_json("o" + std::to_string(i)) + "}}");
    a.write_line(R"({"id":)" + std::to_string(i) + R"(,"cmd":"save_task","args":{"task":)" +
                 task_json("a" + std::to_string(i)) + "}}");
    b.write_line(R"({"id":)" + std::to_string(i) + R"(,"cmd":"save_task","args":{"task":)" +
                 task_json("b" + std::to_string(i)) + "}}");
  }
  // Answers come in any order.
  for (ChildProcess* child : {&owner, &a, &b}) {
    std::set<int> saved;
    while (saved.size() < kEach) {
      auto line = child->read_line(30s);
      ASSERT_TRUE(line) << "only " << saved.size() << " answers";
      auto j = parse_json(*line);
      ASSERT_TRUE(j && j->contains("ok")) << *line;
      saved.insert((*j)["id"].get<int>());
    }
  }
  // A client's own line protocol is unchanged: the answer, byte for byte.
  a.write_line(R"({"id":"x","cmd":"set_onboarding_done"})");
  EXPECT_EQ(a.read_line(), R"({"id":"x","ok":null})");
  a.close_stdin();
  b.close_stdin();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);

  owner.write_line(R"({"id":99,"cmd":"get_config"})");
  EXPECT_EQ(answer(owner, 99)["ok"]["tasks"].size(), 3U * kEach);
  owner.close_stdin();
  EXPECT_EQ(owner.wait(), 0);
  const auto stored = load_config(sb.path("app/data/config.json")).config;
  EXPECT_EQ(stored.tasks.size(), 3U * kEach);
  EXPECT_TRUE(stored.settings.onboarding_done);
}

TEST_F(OwnerTest, AClientSeesTheOwnersRunAndItsEvents) {
  sb.write("src/Docs/a.txt", "a");
  ChildProcess owner(exe(), {"--stdio"});
  owner.write_line(R"({"id":1,"cmd":"save_task","args":{"task":)" + task_json("Docs") + "}}");
  const std::string id = answer(owner, 1)["ok"]["id"];
  ChildProcess client(exe(), {"--stdio"});
  client.write_line(R"({"id":1,"cmd":"run_tasks","args":{"taskIds":[")" + id + R"("]}})");
  // The owner hears the run a client started, and the client hears it too.
  bool owner_heard = false;
  while (auto line = owner.read_line(30s)) {
    if (line->starts_with(R"({"event":"backup-summary")")) {
      owner_heard = true;
      break;
    }
  }
  EXPECT_TRUE(owner_heard);
  std::vector<std::string> client_lines;
  while (auto line = client.read_line(30s)) {
    client_lines.push_back(*line);
    if (line->starts_with(R"({"id":1,)")) break;
  }
  ASSERT_GE(client_lines.size(), 2U);
  EXPECT_TRUE(client_lines[client_lines.size() - 2].starts_with(R"({"event":"backup-summary")"));
  EXPECT_TRUE(client_lines.back().starts_with(R"({"id":1,"ok":[{)"));
  client.close_stdin();
  EXPECT_EQ(client.wait(), 0);
}

TEST_F(OwnerTest, AKilledOwnerLeavesNothingThatBlocksTheNextStart) {
  fs::path socket;
  {
    ChildProcess owner(exe(), {"--stdio"});
    wait_until_serving(owner);
#ifndef _WIN32  // a Unix socket file and its modes; Windows' named pipe ends with its process
    socket = test::read_text(sb.path("app/data/owner.lock"));
    while (!socket.empty() && socket.native().back() == '\n')
      socket = socket.native().substr(0, socket.native().size() - 1);
    struct stat st{};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0U) << "the socket's folder is this user's alone";
#endif
    owner.terminate();
    EXPECT_NE(owner.wait(), 0);
  }
#ifndef _WIN32
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket))) << "the dead owner's socket file is still there";
#endif
  const auto started = std::chrono::steady_clock::now();
  ChildProcess next(exe(), {"--stdio"});
  next.write_line(R"({"id":1,"cmd":"is_running"})");
  EXPECT_EQ(next.read_line(), R"({"id":1,"ok":false})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // And the new owner serves others again.
  ChildProcess client(exe(), {"--stdio"});
  client.write_line(R"({"id":2,"cmd":"is_running"})");
  EXPECT_EQ(client.read_line(), R"({"id":2,"ok":false})");
}

}  // namespace
}  // namespace vellum
