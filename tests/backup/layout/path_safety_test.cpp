/*
 * Checks the path rules that guard a task: target folders resolved to a canonical absolute form,
 * source kinds, refusal of a source and target that contain each other, refusal of links at the
 * backup root or inside target paths, free space with a safety margin, and backup roots that
 * overlap between tasks. Each test builds a sandbox, passes absolute paths built from its resolved
 * root, and compares either the value or the exact error text shown to the user.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "backup/engine.h"
#include "backup/layout/relative_path.h"
#include "platform/path_text.h"
#include "support/path_checks.h"
#include "support/sandbox.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// The id is copied from name before name is moved into t.name, so both hold the same text.
BackupTask task_of(std::string name, SourceSpec source, std::string target) {
  BackupTask t;
  t.id = name;
  t.name = std::move(name);
  t.source = std::move(source);
  t.target_dir = std::move(target);
  return t;
}

TEST(ResolveTargetDir, ExistingPartCanonicalMissingRestAppended) {
  Sandbox box;
  box.mkdir("Backup");
  box.write("file.txt", "x");
  const std::string root = platform::path_text(fs::canonical(box.root()));
  // The existing part is resolved and the missing tail is appended as text; the next check shows
  // nothing is created.
  EXPECT_EQ(resolve_target_dir(box.path("Backup/New/Deep").string()).value(), join_path(root, "Backup/New/Deep"));
  EXPECT_FALSE(fs::exists(box.path("Backup/New")));
  // The ".." is applied before the missing part is appended, so Backup/../Other becomes
  // root/Other.
  EXPECT_EQ(resolve_target_dir(box.path("Backup/../Other").string()).value(), join_path(root, "Other"));
  // root_length gives the length of the file system root prefix, for example 1 for a Linux path
  // starting with "/", so system_root is just that root.
  const std::string system_root = root.substr(0, platform::root_length(root));
  EXPECT_EQ(resolve_target_dir(system_root).value(), system_root);
  // Both a file and a path that continues below a file are refused as not being a folder.
  for (const std::string& bad : {box.path("file.txt").string(), box.path("file.txt/below").string()}) {
    EXPECT_EQ(resolve_target_dir(bad).error(), "目标路径不是目录") << bad;
  }
  // No relative form is accepted: "~" is not expanded and the empty string is refused too.
  for (const std::string relative : {"Backup", "", "./x", "~/Backup"}) {
    EXPECT_EQ(resolve_target_dir(relative).error(), "目标目录必须填写绝对路径") << relative;
  }
  // A folder link is resolved to the folder it names, with or without a missing tail after it.
  if (!test::make_folder_link(box.path("Backup"), box.path("link"))) GTEST_SKIP() << test::kNoLinksHere;
  EXPECT_EQ(resolve_target_dir(box.path("link").string()).value(), join_path(root, "Backup"));
  EXPECT_EQ(resolve_target_dir(box.path("link/x").string()).value(), join_path(root, "Backup/x"));
}

TEST(CheckSourcePath, KindsAndRefusals) {
  Sandbox box;
  const std::string dir = box.mkdir("Data").string();
  const std::string file = box.write("Data/a.txt", "x").string();
  // The same message covers a relative path, a folder link and a dangling link.
  const std::string long_message = "源路径必须为真实文件或目录的绝对路径，不能是符号链接或目录联接";
  EXPECT_EQ(check_source_path(dir).value(), SourceKind::Folder);
  EXPECT_EQ(check_source_path(file).value(), SourceKind::File);
  EXPECT_EQ(check_source_path("Data").error(), long_message);
  EXPECT_EQ(check_source_path(box.path("missing").string()).error(), "源路径不存在: " + box.path("missing").string());
#ifndef _WIN32  // FIFOs are POSIX only
  ASSERT_EQ(::mkfifo(box.path("pipe").c_str(), 0644), 0);
  EXPECT_EQ(check_source_path(box.path("pipe").string()).error(), "不支持的源路径: " + box.path("pipe").string());
#endif
  if (!test::make_folder_link(dir, box.path("dirlink")) ||
      !test::make_file_link(box.path("nowhere"), box.path("dangling"))) {
    GTEST_SKIP() << test::kNoLinksHere;
  }
  EXPECT_EQ(check_source_path(box.path("dirlink").string()).error(), long_message);
  EXPECT_EQ(check_source_path(box.path("dangling").string()).error(), long_message);
}

TEST(CheckContainment, ComponentBoundariesAndCase) {
  Sandbox box;
  box.mkdir("Data/Docs");
  box.mkdir("Data2");
  const std::string root = platform::path_text(fs::canonical(box.root()));
  const std::string clash = "源路径和目标目录不能相同或互相包含";
  struct Case {
    std::string source;
    std::string target;
    bool ok;
  };
  // ok means check_containment accepts the pair.
  const std::vector<Case> cases = {
      {"Data", "Data/Backup", false},
      {"Data/Docs", "Data", false},
      {"Data", "Data", false},
      // Two folders where names keep their case (Linux), one where they fold.
      {"Data", "data/backup", !platform::kNamesFoldCase},
      {"Data", "Data2", true},
      {"Data2", "Data", true},
  };
  for (const auto& c : cases) {
    const auto target = resolve_target_dir(join_path(root, c.target));
    ASSERT_TRUE(target);
    const auto st = check_containment(join_path(root, c.source), *target);
    EXPECT_EQ(st.has_value(), c.ok) << c.source << " vs " << c.target;
    // The error text is compared only when a refusal was expected and happened.
    if (!c.ok && !st) {
      EXPECT_EQ(st.error(), clash);
    }
  }
  // A source that does not exist fails while being resolved and carries the system's missing-file
  // text.
  EXPECT_EQ(check_containment(join_path(root, "gone"), join_path(root, "Data2")).error(),
            "解析源路径失败: " + test::missing_file_text());
}

TEST(LinkChecks, BackupRootAndPathsInsideTheTarget) {
  Sandbox box;
  const std::string target = platform::path_text(fs::canonical(box.mkdir("T")));
  box.mkdir("Elsewhere/inner");
  box.mkdir("T/Work/real");
  // A backup root that does not exist yet is accepted.
  EXPECT_TRUE(check_backup_root_link(join_path(target, "Work")));
  EXPECT_TRUE(check_backup_root_link(join_path(target, "Missing")));
  if (!test::make_folder_link(box.path("Elsewhere"), box.path("T/Linked")) ||
      !test::make_folder_link(box.path("Elsewhere"), box.path("T/Work/sub"))) {
    GTEST_SKIP() << test::kNoLinksHere;
  }
  EXPECT_EQ(check_backup_root_link(join_path(target, "Linked")).error(),
            "目标备份目录不能是符号链接或目录联接: " + join_path(target, "Linked"));
  EXPECT_TRUE(check_target_path_links(target, "Work/real/x.txt"));
  // Path components that do not exist yet contain no link and pass.
  EXPECT_TRUE(check_target_path_links(target, "Work/none/deeper"));
  EXPECT_EQ(check_target_path_links(target, "Work/sub").error(),
            "目标路径含符号链接或目录联接: " + join_path(target, "Work/sub"));
  // The error names the first linked component on the path, not the full path asked about.
  EXPECT_EQ(check_target_path_links(target, "Work/sub/inner/f").error(),
            "目标路径含符号链接或目录联接: " + join_path(target, "Work/sub"));
}

TEST(FreeSpace, MeasuredAtTheNearestExistingParentAndMargin) {
  Sandbox box;
  auto free_bytes = free_space_bytes(box.path("not/yet/there").string());
  ASSERT_TRUE(free_bytes) << free_bytes.error();
  EXPECT_GT(*free_bytes, 0u);
  // A relative path has no disk to measure.
  EXPECT_EQ(free_space_bytes("no/such/relative/path").error(), "无法确定目标磁盘");
  constexpr std::uint64_t MiB = 1024 * 1024;
  EXPECT_TRUE(space_ok(0, 0));
  // Needing 100 MiB, 150 MiB free is refused and 164 MiB is the least accepted, one byte less
  // failing.
  EXPECT_FALSE(space_ok(100 * MiB, 150 * MiB));
  EXPECT_TRUE(space_ok(100 * MiB, 164 * MiB));
  EXPECT_FALSE(space_ok(100 * MiB, 164 * MiB - 1));
  // The needed amount plus margin does not wrap around: close to UINT64_MAX it still requires
  // everything, and only a full UINT64_MAX free passes.
  EXPECT_FALSE(space_ok(UINT64_MAX - 10, 100));
  EXPECT_TRUE(space_ok(UINT64_MAX - 10, UINT64_MAX));
}

TEST(ValidateTaskTargets, OverlapsAndAcceptedPairs) {
  Sandbox box;
  const std::string r = platform::path_text(box.root());
  box.mkdir("C/A/Docs");
  box.mkdir("D/Docs");
  box.mkdir("T");
  // Builds a folder source from a path relative to the sandbox root.
  const auto path = [&](const std::string& rel) { return SourceSpec::from_path(join_path(r, rel)); };
  const std::string T = join_path(r, "T");
  struct Case {
    std::string what;
    std::vector<BackupTask> tasks;
    std::string error;  // empty: accepted
  };
  // The error names the later task first; two tasks with the same source and target, including a
  // trailing slash or two desktop sources, are accepted, while a folder whose name matches the one
  // a desktop source uses clashes with it.
  const std::vector<Case> cases = {
      {"same root from two sources",
       {task_of("first", path("C/A/Docs"), T), task_of("second", path("D/Docs"), T)},
       "任务「second」和「first」的目标备份目录重叠，请分别选择不同的目标目录"},
      {"same source and target", {task_of("one", path("D/Docs"), T), task_of("two", path("D/Docs/"), T)}, ""},
      {"root inside another task's target",
       {task_of("outer", path("C/Work"), T), task_of("inner", path("D/Docs"), join_path(T, "Work/Sub"))},
       "任务「inner」和「outer」的目标备份目录重叠，请分别选择不同的目标目录"},
      {"case differs only",
       {task_of("a", path("C/A/Docs"), T), task_of("b", path("D/docs"), join_path(r, "t"))},
       "任务「b」和「a」的目标备份目录重叠，请分别选择不同的目标目录"},
      {"two desktops", {task_of("d1", SourceSpec::desktop(), T), task_of("d2", SourceSpec::desktop(), T)}, ""},
      {"desktop and folder", {task_of("d", SourceSpec::desktop(), T), task_of("f", path("D/Docs"), T)}, ""},
      {"desktop and folder named like it",
       {task_of("d", SourceSpec::desktop(), T), task_of("f", path("D/桌面备份"), T)},
       "任务「f」和「d」的目标备份目录重叠，请分别选择不同的目标目录"},
      {"missing source still validates", {task_of("m", path("not/there/yet"), T)}, ""},
      {"relative source", {task_of("rel", SourceSpec::from_path("Docs"), T)}, "源路径必须填写绝对路径"},
      {"relative target", {task_of("rel", path("D/Docs"), "T")}, "目标目录必须填写绝对路径"},
      {"different folders", {task_of("x", path("C/A/Docs"), T), task_of("y", path("D/Docs"), join_path(r, "T2"))}, ""},
  };
  for (const auto& c : cases) {
    const auto st = validate_task_targets(c.tasks);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.what << ": " << st.error();
    } else {
      // An accepted case prints "(accepted)", so an unexpected acceptance shows up as a text
      // mismatch.
      EXPECT_EQ(st.has_value() ? std::string("(accepted)") : st.error(), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace vellum
