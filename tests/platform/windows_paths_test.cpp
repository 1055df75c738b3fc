// Windows path forms, as the platform layer and the path helpers read them
// (built for Windows only; run under Wine by the Windows test stage).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_copy.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;

TEST(WindowsPaths, AbsoluteFormsAndTheirRoots) {
  const struct {
    const char* path;
    bool absolute;
    std::size_t root;
  } cases[] = {
      {"D:\\", true, 3},
      {"d:/Photos", true, 3},
      {"D:\\Photos/2024\\a.jpg", true, 3},  // mixed separators
      {"\\\\server\\share\\docs", true, 15},
      {"\\\\server\\share", true, 14},
      {"\\\\?\\D:\\Photos", true, 7},
      {"\\\\?\\UNC\\server\\share\\docs", true, 21},
      {"\\\\?\\unc\\server\\share", true, 20},
      {"\\\\?\\D:", true, 6},
      {"\\\\?\\Volume{1b3b}\\docs", true, 17},  // a device's name is its root
      {"\\\\.\\PhysicalDrive0", true, 18},
      {"D:", false, 0},  // the current folder of drive D
      {"D:Photos", false, 0},
      {"\\Photos", false, 0},  // the current drive's root
      {"Photos\\2024", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_absolute_path(c.path), c.absolute) << c.path;
    EXPECT_EQ(platform::root_length(c.path), c.root) << c.path;
  }
}

TEST(WindowsPaths, LexicalNormalisation) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"D:\\", "D:\\"},
      {"D:/", "D:\\"},
      {"D:\\Photos\\", "D:\\Photos"},
      {"D:/Photos//2024\\.\\a.jpg", "D:\\Photos\\2024\\a.jpg"},
      {"D:\\Photos\\..\\Music", "D:\\Music"},
      {"D:\\..\\..", "D:\\"},                                          // never above the root
      {"D:\\Photos. \\a.jpg . .", "D:\\Photos\\a.jpg"},                // trailing dots and spaces are no part of a name
      {"\\\\?\\D:\\Photos. \\a.jpg ", "\\\\?\\D:\\Photos. \\a.jpg "},  // ... except verbatim
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {"\\\\server\\share\\..", "\\\\server\\share\\"},
      {"D:\\dir\\CON", "D:\\dir\\CON"},  // reserved names are text like any other here
      {"D:\\dir\\NUL.txt", "D:\\dir\\NUL.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::normalize_lexical(c.in), c.out) << c.in;
}

TEST(WindowsPaths, LongPathsBeyond260CharactersReadAndWrite) {
  test::Sandbox box;
  // Three names of 100 characters: past MAX_PATH whatever the sandbox's own length.
  fs::path deep = box.root();
  for (char c : {'a', 'b', 'c'}) deep /= std::string(100, c);
  ASSERT_GT(platform::path_text(deep).size(), 300U);
  ASSERT_TRUE(platform::create_directories(deep).has_value());
  const fs::path file = deep / "file.txt";
  ASSERT_TRUE(platform::write_file_atomic(file, "far down").has_value());
  const auto back = platform::read_file(file);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, "far down");
}

TEST(WindowsPaths, MixedSeparatorsReachTheSameFile) {
  test::Sandbox box;
  box.write("sub/file.txt", "x");
  const std::string mixed = platform::path_text(box.root()) + "/sub\\file.txt";
  const auto read = platform::read_file(platform::path_of_text(mixed));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, "x");
}

TEST(WindowsPaths, ACaseOnlyRenameChangesTheName) {
  test::Sandbox box;
  box.write("dir/Report.txt", "r");
  ASSERT_TRUE(platform::rename_path(box.path("dir/Report.txt"), box.path("dir/REPORT.txt")).has_value());
  const auto names = platform::list_dir_names(box.path("dir"));
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, std::vector<std::string>{"REPORT.txt"});
  EXPECT_EQ(test::read_text(box.path("dir/REPORT.txt")), "r");
}

}  // namespace
}  // namespace vellum
