#include "backup/copy/kept_metadata.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <filesystem>

#include "backup/engine.h"
#include "platform/file_copy.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

#ifndef _WIN32
// Extended attributes (setxattr) on the source files.
// A target that takes no attributes and no hard links (as FAT): every file
// is still copied, each name on its own, and each kind is said once.
struct NoAttributesNoLinks {
  static int hook(platform::FaultPoint point, const fs::path&) {
    if (point == platform::FaultPoint::SetAttribute) return EOPNOTSUPP;
    if (point == platform::FaultPoint::Link) return EPERM;
    return 0;
  }
};

TEST(KeptMetadata, WhatTheTargetCannotTakeIsSaidOncePerKind) {
  Sandbox sb;
  const fs::path a = sb.write("src/Docs/a.txt", "linked");
  fs::create_hard_link(a, sb.path("src/Docs/b.txt"));
  fs::create_hard_link(a, sb.path("src/Docs/c.txt"));
  for (const char* name : {"one.txt", "two.txt"}) {
    const fs::path p = sb.write(std::string("src/Docs/") + name, name);
    ASSERT_EQ(::setxattr(p.c_str(), "user.tag", "x", 1, 0), 0);
  }
  BackupTask task;
  task.id = "t1";
  task.name = "Docs";
  task.source = SourceSpec::from_path(sb.path("src/Docs").string());
  task.target_dir = sb.path("dst").string();

  platform::set_fault_hook(&NoAttributesNoLinks::hook);
  NullRunObserver quiet;
  const TaskSummary s = execute_task(task, {}, nullptr, quiet);
  platform::set_fault_hook(nullptr);

  EXPECT_TRUE(s.success);
  EXPECT_EQ(s.failed, 0u);
  EXPECT_EQ(s.metadata_skipped, (std::vector<std::string>{"xattrs", "hardlinks"}));
  EXPECT_EQ(s.errors, (std::vector<std::string>{"目标磁盘不支持扩展属性，已跳过", "目标磁盘不支持硬链接，已跳过"}));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_EQ(test::read_text(sb.path(std::string("dst/Docs/") + name)), "linked") << name;
    EXPECT_EQ(fs::hard_link_count(sb.path(std::string("dst/Docs/") + name)), 1u) << name;
  }
  EXPECT_EQ(test::read_text(sb.path("dst/Docs/two.txt")), "two.txt");
}
#endif

// The names of one file are paired within a plan; the bytes counted are its data, once.
TEST(KeptMetadata, NamesOfOneFileArePairedAndItsDataCountedOnce) {
  auto file = [](PlanAction action, std::uint64_t inode, std::uint32_t links, std::uint64_t holes) {
    PlanItem p;
    p.action = action;
    p.size = 100;
    p.source_path = "x";
    p.device = 7;
    p.inode = inode;
    p.links = links;
    p.holes = holes;
    return p;
  };
  std::vector<PlanItem> items = {file(PlanAction::Create, 1, 2, 0), file(PlanAction::Update, 2, 1, 60),
                                 file(PlanAction::Create, 1, 2, 0), file(PlanAction::Delete, 1, 2, 0),
                                 file(PlanAction::Create, 2, 1, 0)};
  pair_hard_links(items);
  EXPECT_EQ(items[0].link_leader, std::nullopt);
  EXPECT_EQ(items[2].link_leader, std::optional<std::size_t>(0));
  EXPECT_EQ(items[3].link_leader, std::nullopt);  // a deletion is never linked
  EXPECT_EQ(items[4].link_leader, std::nullopt);  // one name only: the same inode twice is no link
  std::uint64_t bytes = 0;
  for (const auto& item : items) bytes += bytes_to_copy_of(item);
  EXPECT_EQ(bytes, 100u + 40u + 100u);
}

}  // namespace
}  // namespace vellum
