// find, versions and restore through the real executable.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/codec.h"
#include "store/json.h"
#include "support/child_process.h"
#include "support/file_times.h"
#include "support/sandbox.h"
#include "support/tasks.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::read_text;
using test::Sandbox;

// Exit status of one run of the executable and every line it wrote, standard error included.
struct Outcome {
  int code = -1;
  std::string output;
};

// A mirror task "Docs" run twice: 报价单.docx changed between the runs
// (its first content kept as a version), old.txt deleted.
class CliFindTest : public ::testing::Test {
 protected:
  // The executable is copied into app so that its data folder, app/data, belongs to the sandbox;
  // config.json there holds the default settings and the one task.
  void SetUp() override {
    fs::create_directories(sb.path("app/data"));
    fs::copy_file(VELLUM_EXE, exe());
    BackupTask docs = test::sandbox_task(sb, "docs", "Docs", "src/Docs");
    docs.mode = BackupMode::Mirror;
    AppConfig cfg{default_settings(), {docs}};
    sb.write("app/data/config.json", dump_pretty(to_json(cfg)));
    // The random content is kept in first, so the restored version can be compared against it byte
    // for byte.
    test::write_random(sb.path("src/Docs/报价/报价单.docx"), 300000);
    first = read_text(sb.path("src/Docs/报价/报价单.docx"));
    ASSERT_TRUE(test::set_mtime(sb.path("src/Docs/报价/报价单.docx"), 1600000000));
    sb.write("src/Docs/old.txt", "old");
    ASSERT_EQ(cli({"run", "Docs"}).code, 0);
    sb.write("src/Docs/报价/报价单.docx", "second");
    fs::remove(sb.path("src/Docs/old.txt"));
    ASSERT_EQ(cli({"run", "Docs"}).code, 0);
  }

  fs::path exe() const { return sb.path("app") / fs::path(VELLUM_EXE).filename(); }

  // Stdin is closed so the child never waits on input, and the pipe is read to its end before
  // waiting; each step has a 60 second limit.
  Outcome cli(const std::vector<std::string>& args) const {
    ChildProcess child(exe(), args, {}, std::nullopt, test::ChildStderr::ToStdout);
    child.close_stdin();
    Outcome out;
    while (auto line = child.read_line(60s)) out.output += *line + "\n";
    out.code = child.wait(60s);
    return out;
  }

  Sandbox sb;
  std::string first;
};

TEST_F(CliFindTest, AFoundVersionIsRestoredToAFolderByteForByte) {
  const Outcome found = cli({"find", "报价单", "--json"});
  ASSERT_EQ(found.code, 0) << found.output;
  const Json answer = Json::parse(found.output);
  ASSERT_EQ(answer["results"].size(), 1u) << found.output;
  const Json& result = answer["results"][0];
  EXPECT_EQ(result["path"], "报价/报价单.docx");
  // There are two versions, and index 1 holds the first content, as the restore below shows.
  ASSERT_EQ(result["versions"].size(), 2u);
  const std::string stamp = result["versions"][1]["stamp"].get<std::string>();

  const std::string back = sb.path("back").string();
  // With --to, the file lands under the given folder at its path relative to the task.
  const Outcome restored = cli({"restore", "Docs", "报价/报价单.docx", "--version", stamp, "--to", back});
  EXPECT_EQ(restored.code, 0) << restored.output;
  EXPECT_NE(restored.output.find("成功"), std::string::npos) << restored.output;
  EXPECT_TRUE(read_text(sb.path("back/报价/报价单.docx")) == first);

  // The backup's own copy differs from what is there now: a conflict, until overwritten.
  const Outcome conflict = cli({"restore", "Docs", "报价/报价单.docx", "--to", back});
  EXPECT_EQ(conflict.code, 1) << conflict.output;
  EXPECT_NE(conflict.output.find("以下项目在目标位置已存在且内容不同，未覆盖："), std::string::npos);
  // --overwrite lets the same restore replace the differing file with the backup's current copy.
  EXPECT_EQ(cli({"restore", "Docs", "报价/报价单.docx", "--to", back, "--overwrite"}).code, 0);
  EXPECT_EQ(read_text(sb.path("back/报价/报价单.docx")), "second");
}

TEST_F(CliFindTest, PlainOutputAndExitCodes) {
  // Matching ignores case: *.DOCX finds the .docx file, and OLD finds old.txt, which is reported
  // even though it was deleted.
  const Outcome docx = cli({"find", "*.DOCX"});
  EXPECT_EQ(docx.code, 0);
  EXPECT_NE(docx.output.find("Docs  报价/报价单.docx\n  当前备份 · 修改于 "), std::string::npos) << docx.output;
  EXPECT_NE(docx.output.find("\n  版本 "), std::string::npos) << docx.output;
  const Outcome gone = cli({"find", "OLD"});
  EXPECT_NE(gone.output.find("Docs  old.txt  已删除"), std::string::npos) << gone.output;
  EXPECT_NE(cli({"find", "nothing-like-it"}).output.find("没有找到匹配的文件"), std::string::npos);
  // The task is named in lower case here and still resolves to Docs.
  const Outcome listed = cli({"versions", "docs", "old.txt"});
  EXPECT_EQ(listed.code, 0) << listed.output;
  EXPECT_NE(listed.output.find("  版本 "), std::string::npos) << listed.output;

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  // Exit 3 marks usage errors (missing pattern, zero limit, unknown task). Exit 2 marks a failed
  // operation: an unknown path, a path climbing out with .., or a version stamp that does not
  // exist.
  const std::vector<Case> cases = {
      {{"find"}, 3, "pattern"},
      {{"find", "a", "--limit", "0"}, 3, "--limit"},
      {{"find", "a", "--task", "Nope"}, 3, "unknown task `Nope`"},
      {{"versions", "Docs", "no/such.txt"}, 2, "路径不存在: no/such.txt"},
      {{"restore", "Nope", "a"}, 3, "unknown task `Nope`"},
      {{"restore", "Docs", "../escape", "--to", sb.path("back").string()}, 2, "路径无效: ../escape"},
      {{"restore", "Docs", "old.txt", "--version", "19990101_000000", "--to", sb.path("back").string()},
       2,
       "恢复点不存在"},
  };
  for (const auto& c : cases) {
    const Outcome out = cli(c.args);
    // The last argument names the failing case.
    EXPECT_EQ(out.code, c.code) << c.args.back() << ": " << out.output;
    EXPECT_NE(out.output.find(c.says), std::string::npos) << out.output;
  }
}

}  // namespace
}  // namespace vellum
