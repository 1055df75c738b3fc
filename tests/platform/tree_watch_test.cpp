#include "platform/tree_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vellum::platform {
namespace {

namespace fs = std::filesystem;
using Kind = TreeEvent::Kind;

// Reads events until `until` holds for what came, for at most 10 s.
std::vector<TreeEvent> read_until(TreeWatch& watch, const std::function<bool(const std::vector<TreeEvent>&)>& until) {
  std::vector<TreeEvent> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!until(seen) && std::chrono::steady_clock::now() < deadline) {
    for (auto& e : watch.read(100)) seen.push_back(std::move(e));
  }
  return seen;
}

std::function<bool(const std::vector<TreeEvent>&)> has(Kind kind, const std::string& path) {
  return [=](const std::vector<TreeEvent>& seen) {
    for (const auto& e : seen) {
      if (e.kind == kind && e.path == path) return true;
    }
    return false;
  };
}

TEST(TreeWatch, FollowsNewFoldersAndReportsFilesByTheirPathBelowTheRoot) {
  test::Sandbox sb;
  sb.write("root/a/old.txt", "1");
  auto watch = TreeWatch::open(sb.path("root").string());
  ASSERT_TRUE(watch) << watch.error().text();
  EXPECT_EQ(watch->folder_count(), 2U);

  // A new folder is watched as it appears: the file made inside it after that is seen.
  fs::create_directories(sb.path("root/new"));
  EXPECT_TRUE(has(Kind::Changed, "new")(read_until(*watch, has(Kind::Changed, "new"))));
  sb.write("root/new/n.txt", "2");
  EXPECT_TRUE(has(Kind::Changed, "new/n.txt")(read_until(*watch, has(Kind::Changed, "new/n.txt"))));
  fs::remove(sb.path("root/new/n.txt"));
  EXPECT_TRUE(has(Kind::Removed, "new/n.txt")(read_until(*watch, has(Kind::Removed, "new/n.txt"))));
  EXPECT_EQ(watch->folder_count(), 3U);
}

TEST(TreeWatch, AFolderRenamedWithinTheTreeReportsUnderItsNewName) {
  test::Sandbox sb;
  sb.write("root/a/old.txt", "1");
  auto watch = TreeWatch::open(sb.path("root").string());
  ASSERT_TRUE(watch) << watch.error().text();

  // A folder renamed within the tree reports under its new name afterwards.
  fs::rename(sb.path("root/a"), sb.path("root/b"));
  auto seen = read_until(*watch, has(Kind::Changed, "b"));
  EXPECT_TRUE(has(Kind::Removed, "a")(seen));
  EXPECT_TRUE(has(Kind::Changed, "b")(seen));
  sb.write("root/b/old.txt", "changed");
  EXPECT_TRUE(has(Kind::Changed, "b/old.txt")(read_until(*watch, has(Kind::Changed, "b/old.txt"))));
  fs::remove(sb.path("root/b/old.txt"));
  EXPECT_TRUE(has(Kind::Removed, "b/old.txt")(read_until(*watch, has(Kind::Removed, "b/old.txt"))));

  // A folder moved out of the tree is no longer watched.
  fs::rename(sb.path("root/b"), sb.path("outside"));
  EXPECT_TRUE(has(Kind::Removed, "b")(read_until(*watch, has(Kind::Removed, "b"))));
  EXPECT_EQ(watch->folder_count(), 1U);
}

#ifdef _WIN32
// More changes than the system keeps between two reads: the watch says so,
// and the continuous backup walks the whole tree.
TEST(TreeWatch, ChangesBeyondWhatTheSystemKeepsComeAsAnOverflow) {
  test::Sandbox sb;
  sb.mkdir("root");
  auto watch = TreeWatch::open(sb.path("root").string());
  ASSERT_TRUE(watch) << watch.error().text();
  const std::string name(100, 'n');
  for (int i = 0; i < 2000; ++i) sb.write("root/" + name + std::to_string(i), "");
  EXPECT_TRUE(has(Kind::Overflow, "")(read_until(*watch, has(Kind::Overflow, ""))));
}
#else
// Links to folders need rights on Windows that a test cannot count on.
TEST(TreeWatch, ALinkToAFolderIsNotWatchedThrough) {
  test::Sandbox sb;
  sb.write("elsewhere/x.txt", "x");
  sb.mkdir("root");
  fs::create_directory_symlink(sb.path("elsewhere"), sb.path("root/link"));
  auto watch = TreeWatch::open(sb.path("root").string());
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->folder_count(), 1U);
}
#endif

}  // namespace
}  // namespace vellum::platform
