/*
 * Checks the .vellum-target marker that ties a task to its target disk: how target_state
 * classifies the marker in a folder and when the disk counts as present, how bind_target_marker
 * writes or adopts a marker, how the disk is found at another mount through the same relative
 * path, and how the kernel mount table is parsed. A task is tied to a disk by setting target_id to
 * kId; each case plants files in a fresh sandbox and compares the state, the presence and the
 * refusal text.
 */
#include "backup/layout/target_disk.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "backup/engine.h"
#include "support/path_checks.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::Sandbox;

const std::string kId = "5b0c8f0e-1111-4222-8333-444455556666";

// A minimal marker holding only the given id.
std::string marker_json(const std::string& id) { return R"({"id":")" + id + R"(","createdAt":"x","fsUuid":null})"; }

BackupTask bound_task(const std::string& target) {
  BackupTask task;
  task.id = "t";
  task.name = "T";
  task.target_dir = target;
  task.target_id = kId;
  return task;
}

// What a target folder may hold, and what a task tied to kId makes of it.
TEST(TargetMarker, TargetFolderCases) {
  struct Case {
    const char* label;
    // A plain function pointer, to which the capture-free lambdas below convert.
    void (*plant)(const Sandbox& box);  // fills box/"T" (or leaves it out)
    MarkerState state;
    bool present;
    const char* text_tail;  // after the path in the refusal
  };
  // A valid marker with another id is not present; a JSON array without an id counts as NotJson;
  // the size case is one byte over 64 KiB.
  const Case cases[] = {
      {"own marker", [](const Sandbox& b) { b.write("T/.vellum-target", marker_json(kId)); }, MarkerState::Valid, true,
       ""},
      {"no folder", [](const Sandbox&) {}, MarkerState::NoFolder, false, ""},
      {"empty folder (a bare mount point)", [](const Sandbox& b) { b.mkdir("T"); }, MarkerState::Missing, false, ""},
      {"another disk's marker", [](const Sandbox& b) { b.write("T/.vellum-target", marker_json("other")); },
       MarkerState::Valid, false, ""},
      {"not JSON", [](const Sandbox& b) { b.write("T/.vellum-target", "{id: nope"); }, MarkerState::NotJson, false,
       "（标记文件 .vellum-target 不是有效的 JSON）"},
      {"JSON without an id", [](const Sandbox& b) { b.write("T/.vellum-target", R"(["x"])"); }, MarkerState::NotJson,
       false, "（标记文件 .vellum-target 不是有效的 JSON）"},
      {"over 64 KiB", [](const Sandbox& b) { b.write("T/.vellum-target", std::string(64 * 1024 + 1, ' ')); },
       MarkerState::TooLarge, false, "（标记文件 .vellum-target 超过 64 KiB）"},
      {"a link to the own marker elsewhere",
       [](const Sandbox& b) {
         b.write("elsewhere/m", marker_json(kId));
         b.mkdir("T");
         (void)test::make_file_link(b.path("elsewhere/m"), b.path("T/.vellum-target"));
       },
       MarkerState::Link, false, "（标记文件 .vellum-target 是链接，未跟随）"},
#ifndef _WIN32
      // FIFOs are POSIX.
      {"a FIFO",
       [](const Sandbox& b) {
         b.mkdir("T");
         // ASSERT_EQ in a void lambda returns only from the lambda, not from the test.
         ASSERT_EQ(::mkfifo(b.path("T/.vellum-target").c_str(), 0644), 0);
       },
       MarkerState::NotJson, false, "（标记文件 .vellum-target 不是有效的 JSON）"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    c.plant(box);
    // Where no link could be made, the case is left out instead of failing.
    if (c.state == MarkerState::Link && !fs::is_symlink(box.path("T/.vellum-target"))) continue;  // no link made
    const std::string target = box.path("T").string();
    const BackupTask task = bound_task(target);
    const TargetState state = target_state(task, std::vector<platform::MountPoint>{});
    EXPECT_EQ(state.marker, c.state);
    EXPECT_EQ(state.present, c.present);
    // target_disk_connected and require_target_disk agree with state.present in every case.
    EXPECT_EQ(target_disk_connected(task), c.present);
    const Status required = require_target_disk(task);
    EXPECT_EQ(required.has_value(), c.present);
    if (!c.present) {
      // The refusal text is kTargetAbsentText, then the path, then a tail that is empty when the
      // folder is simply missing or holds no own marker.
      EXPECT_EQ(target_absent_text(task, state), kTargetAbsentText + target + c.text_tail);
    }
  }
}

TEST(TargetMarker, BindWritesOnceAndNeverTouchesAForeignMarker) {
  Sandbox box;
  box.mkdir("T");
  const std::string target = box.path("T").string();
  auto first = bind_target_marker(target);
  ASSERT_TRUE(first) << first.error();
  // The outer result is the success of the call; the inner optional holds the id that was bound.
  ASSERT_TRUE(first->has_value());
  const std::string written = read_text(box.path("T/.vellum-target"));
  auto parsed = parse_target_marker(written);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, **first);
  EXPECT_FALSE(parsed->created_at.empty());
  // The second run adopts it, and another task to the same folder too.
  auto again = bind_target_marker(target);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(**again, **first);
  // Adopting leaves the marker's bytes exactly as the first bind wrote them.
  EXPECT_EQ(read_text(box.path("T/.vellum-target")), written);
  // No leftover of the write beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(box.path("T"))) ++entries;
  // Only the marker itself remains, with no temporary file from the write.
  EXPECT_EQ(entries, 1u);

  // Missing folder: nothing bound, nothing made.
  auto none = bind_target_marker(box.path("gone/T").string());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // A missing folder is not created.
  EXPECT_FALSE(fs::exists(box.path("gone")));

  // A foreign marker (here a link to a file of the user's) stays as it is.
  box.write("precious", "keep me");
  box.mkdir("L");
  if (!test::make_file_link(box.path("precious"), box.path("L/.vellum-target"))) GTEST_SKIP() << test::kNoLinksHere;
  auto linked = bind_target_marker(box.path("L").string());
  ASSERT_TRUE(linked);
  // A marker that is a link is not adopted or rewritten, so no id is returned.
  EXPECT_FALSE(linked->has_value());
  EXPECT_TRUE(fs::is_symlink(box.path("L/.vellum-target")));
  EXPECT_EQ(read_text(box.path("precious")), "keep me");
}

TEST(TargetMarker, FoundAtAnotherMountThroughTheSameRelativePath) {
  Sandbox box;
  // The disk was at <box>/old/mnt/Backup; it is now mounted at <box>/media/DISK.
  box.write("media/DISK/Backup/.vellum-target", marker_json(kId));
  box.write("decoy/Backup/.vellum-target", marker_json("other"));
  // In the system's own separators, as the system lists its mounts.
  const std::string target = box.path("old/mnt/Backup").make_preferred().string();
  const std::vector<platform::MountPoint> mounts = {
      {box.path("decoy").make_preferred().string(), "/", 1, "tmpfs"},
      {box.path("media/DISK").make_preferred().string(), "/", 2, "ext4"},
  };
  const BackupTask task = bound_task(target);
  const TargetState state = target_state(task, mounts);
  EXPECT_FALSE(state.present);
  ASSERT_TRUE(state.found_at);
  const std::string found = box.path("media/DISK/Backup").make_preferred().string();
  EXPECT_EQ(*state.found_at, found);
  EXPECT_EQ(target_absent_text(task, state), kTargetAbsentText + target + kTargetMountedAtText + found);
  // Planning refuses with the same words and makes nothing.
  auto plan = build_plan(task, {});
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().starts_with(kTargetAbsentText + target)) << plan.error();
  // Nothing is created at the old path when planning refuses.
  EXPECT_FALSE(fs::exists(box.path("old")));
}

#ifndef _WIN32
// Permission bits and the effective user id; the text of EACCES.
TEST(TargetMarker, ReadOnlyFolderFailsWithTheSystemText) {
  // The effective root user ignores permission bits, so the refusal cannot happen here.
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into a read-only folder; the mounted read-only disk is tested "
                    "in the integration tests";
  Sandbox box;
  box.mkdir("T");
  fs::permissions(box.path("T"), fs::perms::owner_read | fs::perms::owner_exec);
  auto bound = bind_target_marker(box.path("T").string());
  // Permissions are restored before asserting, so the sandbox can be removed even when an
  // assertion fails.
  fs::permissions(box.path("T"), fs::perms::owner_all);
  ASSERT_FALSE(bound);
  EXPECT_NE(bound.error().find("(os error 13)"), std::string::npos) << bound.error();
}

// The Linux kernel's mount table and its device numbers.
TEST(TargetMarker, MountinfoLinesAreReadWithTheirEscapes) {
  // In each mountinfo line the third field is major:minor, the fourth the mount root and the fifth
  // the mount point, with the file system type after the "-"; "\040" is the octal escape for a
  // space, and the "garbage" line is dropped, leaving three mounts.
  const auto mounts = platform::parse_mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "90 22 0:51 / /media/u/My\\040Disk rw,nosuid - vfat /dev/sdb1 rw\n"
      "91 22 8:2 /sub /srv/bind rw - ext4 /dev/sda2 rw\n"
      "garbage\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].path, "/");
  EXPECT_EQ(mounts[1].path, "/media/u/My Disk");
  EXPECT_EQ(mounts[1].fs_type, "vfat");
  EXPECT_EQ(mounts[2].fs_root, "/sub");
  // The device number is built from the "8:2" field.
  EXPECT_EQ(mounts[2].device, makedev(8, 2));
}
#endif

}  // namespace
}  // namespace vellum
