// Drives the real executable: a copy of it in a private folder, so that its
// data folder ("data" beside the copy) belongs to the test.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <set>

#include "store/codec.h"
#include "store/config_store.h"
#include "store/json.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::Sandbox;

// Copies the built program into dir, replacing any earlier copy, so the program's search for a
// data folder beside itself looks in dir rather than in the build tree. Returns the copy's path.
fs::path copy_executable(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path exe = dir / fs::path(VELLUM_EXE).filename();
  fs::copy_file(VELLUM_EXE, exe, fs::copy_options::overwrite_existing);
  return exe;
}

// Reads and parses one answer line. On a missing line or bad JSON it records a test failure and
// returns an empty Json, so the caller goes on and its own checks fail with their messages instead
// of crashing.
Json read_json_line(ChildProcess& child) {
  auto line = child.read_line();
  EXPECT_TRUE(line) << "no line from the bridge";
  if (!line) return Json();
  auto j = parse_json(*line);
  EXPECT_TRUE(j) << *line;
  return j ? *j : Json();
}

TEST(StdioBridge, AnswersOneLinePerRequestAndEchoesIds) {
  Sandbox box;
  const auto exe = copy_executable(box.path("app"));
  // XDG_DATA_HOME points into the sandbox, so a fallback away from the folder beside the copy
  // cannot reach the real user folder. The get_data_dir answer below shows the folder beside the
  // copy was used.
  ChildProcess child(exe, {"--stdio"}, {{"XDG_DATA_HOME", box.path("xdg").string()}});
  child.write_line(R"({"id":1,"cmd":"get_config"})");
  Json r = read_json_line(child);
  EXPECT_EQ(r["id"], 1);
  EXPECT_EQ(r["ok"], to_json(AppConfig{default_settings(), {}}));

  // An empty args object is accepted. The string id "s" comes back as given, with ok set to null.
  child.write_line(R"({"id":"s","cmd":"set_onboarding_done","args":{}})");
  r = read_json_line(child);
  EXPECT_EQ(dump_line(r), R"({"id":"s","ok":null})");

  child.write_line(R"({"id":2,"cmd":"nope"})");
  EXPECT_EQ(dump_line(read_json_line(child)), R"({"id":2,"error":"unknown command `nope`"})");

  child.write_line(R"({"id":3,"cmd":"delete_task","args":{}})");
  r = read_json_line(child);
  // Only the fixed prefix of the message is checked. Whatever follows the colon is not compared.
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("invalid args `taskId` for command `delete_task`: "));

  child.write_line(R"(not json)");
  r = read_json_line(child);
  // A line that is not JSON has no id to echo, so the answer carries a null id.
  EXPECT_TRUE(r["id"].is_null());
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("invalid request: "));

  // Valid JSON without a cmd still gets its id echoed, unlike the line before.
  child.write_line(R"({"id":4})");
  r = read_json_line(child);
  EXPECT_EQ(r["id"], 4);
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("invalid request: "));

  child.write_line(R"({"id":5,"cmd":"get_data_dir"})");
  r = read_json_line(child);
  EXPECT_EQ(r["ok"], (box.path("app") / "data").string());

  // Closing stdin ends the session. An exit code of 0 and the onboarding flag read back from
  // config.json show the setting reached the disk before exit.
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(load_config(box.path("app/data/config.json")).config.settings.onboarding_done);
}

TEST(StdioBridge, FinishesCommandsInFlightWhenInputEnds) {
  Sandbox box;
  const auto exe = copy_executable(box.path("app"));
  ChildProcess child(exe, {"--stdio"});
  // All twenty requests are written and stdin is closed before any answer is read, so input ends
  // while commands may still be pending.
  for (int i = 0; i < 20; ++i) child.write_line(R"({"id":)" + std::to_string(i) + R"(,"cmd":"accept_mirror_warning"})");
  child.close_stdin();
  std::set<int> ids;
  // Reads until read_line yields nothing. Twenty distinct ids in the set show that no request went
  // unanswered.
  while (auto line = child.read_line()) {
    auto j = parse_json(*line);
    ASSERT_TRUE(j) << *line;
    ASSERT_TRUE((*j)["ok"].is_null()) << *line;
    ids.insert((*j)["id"].get<int>());
  }
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(child.wait(), 0);
}

TEST(StdioBridge, VersionFlagPrintsTheVersion) {
  Sandbox box;
  const auto exe = copy_executable(box.path("app"));
  ChildProcess child(exe, {"--version"});
  auto line = child.read_line();
  ASSERT_TRUE(line);
  // Only checks that the text appears somewhere in the first printed line.
  EXPECT_NE(line->find("0.1.1"), std::string::npos);
  EXPECT_EQ(child.wait(), 0);
}

TEST(DataFolder, WritableExecutableFolderGetsAPortableDataFolder) {
  Sandbox box;
  const auto exe = copy_executable(box.path("portable"));
  ChildProcess child(exe, {"--stdio"}, {{"XDG_DATA_HOME", box.path("xdg").string()}});
  // With no request at all, ending input still leaves data/logs beside the copy and no .write_test
  // file. The XDG folder stays untouched.
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(fs::is_directory(box.path("portable/data/logs")));
  EXPECT_FALSE(fs::exists(box.path("portable/data/.write_test")));
  EXPECT_FALSE(fs::exists(box.path("xdg/Vellum Backup")));
}

#ifndef _WIN32  // permission bits, other user ids and the XDG data home of Linux installs
TEST(DataFolder, ReadOnlyExecutableFolderFallsBackToTheXdgDataHome) {
  Sandbox box;
  const auto exe = copy_executable(box.path("readonly"));
  const auto xdg = box.mkdir("xdg");
  std::map<std::string, std::string> env{{"XDG_DATA_HOME", xdg.string()}};
  std::optional<uid_t> run_as;
  if (::geteuid() == 0) {
    // Permission bits do not stop root, so the program runs as nobody here.
    run_as = 65534;
    // The other user must still reach the copy, so the sandbox root gets read and search bits for
    // others. The XDG folder is handed to that user so the fallback can be written.
    fs::permissions(box.root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chown(xdg.c_str(), 65534, 65534), 0);
  }
  // Drops every write bit on the copy's folder but keeps it readable and searchable, so the
  // program starts yet cannot create data beside itself.
  fs::permissions(box.path("readonly"),
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
  ChildProcess child(exe, {"--stdio"}, env, run_as);
  child.write_line(R"({"id":1,"cmd":"get_data_dir"})");
  Json r = read_json_line(child);
  EXPECT_EQ(r["ok"], (xdg / "Vellum Backup").string());
  child.write_line(R"({"id":2,"cmd":"set_onboarding_done"})");
  EXPECT_TRUE(read_json_line(child)["ok"].is_null());
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
  // No data folder appears in the read-only folder. Logs and the config.json written by
  // set_onboarding_done land under the XDG folder.
  EXPECT_FALSE(fs::exists(box.path("readonly/data")));
  EXPECT_TRUE(fs::is_directory(xdg / "Vellum Backup/logs"));
  EXPECT_TRUE(fs::exists(xdg / "Vellum Backup/config.json"));
}

// An install prefix keeps the launcher in bin/ and the desktop program in
// libexec/vellum-backup/: however writable bin/ is, the data goes to the XDG
// folder, and an executable under /usr never looks beside itself at all.
TEST(DataFolder, AnInstalledLayoutUsesTheXdgDataHome) {
  Sandbox box;
  // The copy sits in prefix/bin with a prefix/libexec/vellum-backup folder beside bin. Although
  // bin/ is writable, the answer must be the XDG folder, and no bin/data may be made.
  const auto exe = copy_executable(box.path("prefix/bin"));
  box.mkdir("prefix/libexec/vellum-backup");
  const auto xdg = box.mkdir("xdg");
  ChildProcess child(exe, {"--stdio"}, {{"XDG_DATA_HOME", xdg.string()}});
  child.write_line(R"({"id":1,"cmd":"get_data_dir"})");
  EXPECT_EQ(read_json_line(child)["ok"], (xdg / "Vellum Backup").string());
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_FALSE(fs::exists(box.path("prefix/bin/data")));

  // Checks is_installed_layout on path text alone, and some of these paths do not exist. The /usr
  // paths and the sandbox prefix with its libexec folder count as installed. An unpacked folder
  // and a bin/ without libexec beside it do not.
  for (const auto& [path, installed] : std::vector<std::pair<std::string, bool>>{
           {"/usr/bin/vellum-backup", true},
           {"/usr/local/bin/vellum-backup", true},
           {"/usr/libexec/vellum-backup/vellum-backup-desktop", true},
           {box.path("prefix/bin/vellum-backup").string(), true},
           {box.path("prefix/libexec/vellum-backup/vellum-backup-desktop").string(), true},
           {box.path("unpacked/vellum-backup").string(), false},
           {box.path("bin/vellum-backup").string(), false},  // a bin/ with no libexec beside it
       }) {
    EXPECT_EQ(is_installed_layout(path), installed) << path;
  }
}
#endif

}  // namespace
}  // namespace vellum
