/*
 * Tests the source scanner, which turns a folder, a single file or the desktop into an EntryMap
 * keyed by slash-separated relative paths. Folder walks leave out links, FIFOs, sockets and
 * excluded folders without entering them, and an unreadable subfolder fails the whole scan.
 * Helpers merge and prefix maps, and scan_backup_roots finds the same roots under a backup target.
 * The POSIX-only tests rely on permission bits, so they run without privileges and skip when that
 * is not possible.
 */
#include "backup/walk/scanner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "backup/layout/relative_path.h"
#include "support/file_times.h"
#include "support/path_checks.h"
#include "support/reference_scan.h"
#include "support/sandbox.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/as_other_user.h"
#include "support/env_override.h"
#endif

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// Collects keys in the map's iteration order; the expected lists below are in ascending key order.
std::vector<std::string> keys_of(const EntryMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : map) keys.push_back(key);
  return keys;
}

// An ASSERT inside a void helper only returns from the helper, so the calling test goes on after a
// failed mtime change.
void set_mtime(const fs::path& p, std::int64_t sec, std::int64_t nsec) {
  ASSERT_TRUE(test::set_mtime(p, sec, nsec)) << p;
}

#ifndef _WIN32  // Unix sockets are POSIX only
// A bound unix socket leaves a socket file behind in the folder.
void make_socket(const fs::path& p) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path has a fixed size; the path plus its terminator must fit before strcpy copies it.
  ASSERT_LT(p.native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, p.c_str());
  // Binding creates the socket file; closing the descriptor afterwards leaves that file in place.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}
#endif

TEST(Scanner, FolderSourceKeysPathsAndSizes) {
  Sandbox box;
  box.write("Work/a.txt", "0123456789");
  box.write("Work/sub/b.txt", std::string(20, 'b'));
  set_mtime(box.path("Work/a.txt"), 1700000000, 900000000);
  const std::string src = box.path("Work").string();
  auto map = collect_source_entries(SourceSpec::from_path(src), SourceKind::Folder, {});
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(keys_of(*map), (std::vector<std::string>{"Work", "Work/a.txt", "Work/sub", "Work/sub/b.txt"}));
  // The folder's own root entry is keyed by its last component, has an empty path and zero size
  // and time, and is a folder.
  EXPECT_EQ(map->at("Work"), (ScanEntry{"Work", "", 0, 0, true}));
  // The 0.9 s fraction is dropped, not rounded up.
  EXPECT_EQ(map->at("Work/a.txt"), (ScanEntry{"Work/a.txt", join_path(src, "a.txt"), 10, 1700000000, false}));
  EXPECT_EQ(map->at("Work/sub/b.txt").path, join_path(src, "sub/b.txt"));
  EXPECT_EQ(map->at("Work/sub/b.txt").size, 20u);
  EXPECT_TRUE(map->at("Work/sub").is_dir);
}

TEST(Scanner, LinksAndSpecialFilesAreSkippedWithoutOpening) {
  Sandbox box;
  box.write("Work/keep.txt", "k");
  box.write("Elsewhere/inside.txt", "x");
  if (!test::make_folder_link(box.path("Elsewhere"), box.path("Work/dirlink")) ||
      !test::make_file_link(box.path("Work/keep.txt"), box.path("Work/filelink")) ||
      !test::make_file_link(box.path("nowhere"), box.path("Work/dangling"))) {
    // Without link support, none of the cases in this test can be built.
    GTEST_SKIP() << test::kNoLinksHere;
  }
#ifndef _WIN32  // FIFOs and Unix sockets are POSIX only
  ASSERT_EQ(::mkfifo(box.path("Work/pipe").c_str(), 0644), 0);
  make_socket(box.path("Work/sock"));
#endif
  // A FIFO opened for reading blocks until a writer appears, so this scan returning at all shows
  // that the pipe was never opened.
  auto map = scan_directory(box.path("Work").string(), {});
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(keys_of(*map), std::vector<std::string>{"keep.txt"});
}

TEST(Scanner, ExcludedFoldersAreNotEnteredAndMatchRelativeToTheWalkRoot) {
  Sandbox box;
  box.write("Work/app/node_modules/lib/index.js", "x");
  box.write("Work/app/main.js", "x");
  box.write("Work/docs/old/a.txt", "x");
  box.write("Work/x.TMP", "x");
  const std::string root = box.path("Work").string();
  const auto excluded_are_left_out = [&] {
    auto map = scan_directory(root, default_settings().global_excludes);
    // Keys are relative to the walk root, with no "Work" prefix; node_modules and x.TMP are left
    // out by the default excludes.
    return map && keys_of(*map) == std::vector<std::string>{"app", "app/main.js", "docs", "docs/old", "docs/old/a.txt"};
  };
#ifdef _WIN32
  EXPECT_TRUE(excluded_are_left_out());
#else  // a folder without permission bits shows it is never entered
  ::chmod(box.root().c_str(), 0755);
  ::chmod(box.path("Work/app/node_modules").c_str(), 0);
  // The scan would fail on the mode-0 folder if it entered it. Root ignores permission bits, so
  // the check only means something without privileges.
  const auto verdict = test::run_without_privileges(excluded_are_left_out);
  if (!verdict) GTEST_SKIP() << "neither unprivileged nor able to drop privileges";
  EXPECT_TRUE(*verdict);
#endif
  auto wild = scan_directory(root, {"docs/*"});
  ASSERT_TRUE(wild);
  EXPECT_TRUE(wild->contains("docs"));
  EXPECT_FALSE(wild->contains("docs/old"));
}

#ifndef _WIN32  // permission bits
TEST(Scanner, UnreadableSubFolderFailsTheWholeScan) {
  Sandbox box;
  box.write("Work/ok.txt", "x");
  box.write("Work/locked/secret.txt", "x");
  ::chmod(box.root().c_str(), 0755);
  ::chmod(box.path("Work/locked").c_str(), 0);
  const std::string root = box.path("Work").string();
  // The expected message joins a fixed prefix, the locked folder's full path and the OS error text
  // with its number.
  const std::string expected = "扫描目录失败: " + root + "/locked: Permission denied (os error 13)";
  const auto verdict = test::run_without_privileges([&] {
    auto map = scan_directory(root, {});
    return !map && map.error() == expected;
  });
  if (!verdict) GTEST_SKIP() << "neither unprivileged nor able to drop privileges";
  EXPECT_TRUE(*verdict);
}
#endif

TEST(Scanner, ModifiedTimeDropsTheFraction) {
  Sandbox box;
  box.write("a", "1");
  box.write("b", "1");
  set_mtime(box.path("a"), 1700000000, 900000000);
  set_mtime(box.path("b"), 1700000000, 100000000);
  auto map = scan_directory(box.root().string(), {});
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("a").modified, 1700000000u);
  EXPECT_EQ(map->at("b").modified, 1700000000u);
  // A time before the epoch gives 0, since modified is unsigned.
  set_mtime(box.path("a"), -5, 0);
  EXPECT_EQ(scan_single_file(box.path("a").string())->begin()->second.modified, 0u);
}

TEST(Scanner, SingleFile) {
  Sandbox box;
  const auto file = box.write("dir/report.docx", "12345");
  auto map = scan_single_file(file.string());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("report.docx"),
            (ScanEntry{"report.docx", file.string(), 5, map->at("report.docx").modified, false}));
  const std::string dir = box.path("dir").string();
  EXPECT_EQ(scan_single_file(dir).error(), "不是文件: " + dir);
  const std::string missing = box.path("missing").string();
  EXPECT_EQ(scan_single_file(missing).error(), "读取文件失败 " + missing + ": " + test::missing_file_text());
  // The file source ignores the exclude list.
  auto collected = collect_source_entries(SourceSpec::from_path(file.string()), SourceKind::File, {"*"});
  ASSERT_TRUE(collected);
  EXPECT_EQ(keys_of(*collected), std::vector<std::string>{"report.docx"});
}

TEST(Scanner, PrefixAndMerge) {
  EntryMap a{{"x", ScanEntry{"x", "/a/x", 1, 1, false}}};
  EntryMap b{{"x", ScanEntry{"x", "/b/x", 2, 2, false}}, {"y", ScanEntry{"y", "/b/y", 3, 3, false}}};
  // On a duplicate key the later map wins, so x takes b's path.
  const auto merged = merge_entries({a, b});
  EXPECT_EQ(merged.at("x").path, "/b/x");
  // The leading backslash is dropped, a folder entry "Root" is added, and every key gains the
  // prefix while its source path stays the same.
  const auto prefixed = prefix_entries(merged, "\\Root");
  EXPECT_EQ(keys_of(prefixed), (std::vector<std::string>{"Root", "Root/x", "Root/y"}));
  EXPECT_EQ(prefixed.at("Root/y"), (ScanEntry{"Root/y", "/b/y", 3, 3, false}));
  EXPECT_EQ(last_component_text("/data/Reports/"), "Reports");
  // A trailing ".." or a bare root gives no usable name, so the result is empty.
  EXPECT_EQ(last_component_text("/data/.."), "");
  EXPECT_EQ(last_component_text("/"), "");
}

#ifndef _WIN32  // the desktop is found through HOME and the XDG folders; Windows asks its known folder
// Members are initialised in declaration order, so the sandbox exists before HOME and
// XDG_CONFIG_HOME point into it and before the Desktop folder is made.
class DesktopScan : public ::testing::Test {
 protected:
  using EnvOverride = test::EnvOverride;
  Sandbox box;
  EnvOverride home{"HOME", box.path("home").string()};
  EnvOverride config{"XDG_CONFIG_HOME", box.path("config").string()};
  fs::path desktop = box.mkdir("home/Desktop");
};

TEST_F(DesktopScan, SkipsSystemNamesLinksAndExcludedItems) {
  box.write("home/Desktop/Thumbs.db", "x");
  box.write("home/Desktop/DESKTOP.INI", "x");
  box.write("home/Desktop/ 回收站 ", "x");
  box.write("home/Desktop/Mail.lnk", "mail");
  box.write("home/Desktop/Notes/todo.txt", "t");
  box.write("home/Desktop/Notes/node_modules/x.js", "x");
  box.write("home/Desktop/node_modules/y.js", "y");
  fs::create_directory_symlink(box.path("home"), desktop / "homelink");
  ASSERT_EQ(::mkfifo((desktop / "pipe").c_str(), 0644), 0);
  auto items = list_desktop_items();
  ASSERT_TRUE(items) << items.error();
  // The listing drops the system names (DESKTOP.INI in any case), the name padded with spaces and
  // the folder link. It keeps node_modules and the pipe, because excludes and the special-file
  // check come only in collect_source_entries.
  EXPECT_EQ(*items, (std::vector<std::string>{(desktop / "Mail.lnk").string(), (desktop / "Notes").string(),
                                              (desktop / "node_modules").string(), (desktop / "pipe").string()}));
  auto map = collect_source_entries(SourceSpec::desktop(), SourceKind::Folder, default_settings().global_excludes);
  ASSERT_TRUE(map) << map.error();
  // Everything goes under one fixed root name; node_modules is excluded both at the top and inside
  // Notes, and the pipe is dropped.
  EXPECT_EQ(keys_of(*map),
            (std::vector<std::string>{"桌面备份", "桌面备份/Mail.lnk", "桌面备份/Notes", "桌面备份/Notes/todo.txt"}));
  EXPECT_EQ(map->at("桌面备份/Notes").path, "");
  EXPECT_EQ(map->at("桌面备份/Mail.lnk").path, (desktop / "Mail.lnk").string());
}

TEST_F(DesktopScan, NoHomeMeansNoDesktop) {
  EnvOverride no_home("HOME", std::nullopt);
  // With HOME unset, the desktop cannot be located at all.
  EXPECT_EQ(list_desktop_items().error(), "无法定位当前用户桌面路径");
  fs::remove(desktop);
  EnvOverride back("HOME", box.path("home").string());
  // With HOME back but the Desktop folder removed, the failure is a read error carrying errno 2.
  EXPECT_EQ(list_desktop_items().error(), "读取桌面失败: No such file or directory (os error 2)");
}
#endif

TEST(Scanner, BackupRoots) {
  Sandbox box;
  const std::string target = box.mkdir("T").string();
  const EntryMap source{{"Work", ScanEntry{"Work", "", 0, 0, true}},
                        {"Work/a", ScanEntry{"Work/a", "/s/a", 1, 1, false}}};
  // When the target holds nothing yet, the result is an empty map rather than an error.
  auto none = scan_backup_roots(target, source, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  box.write("T/Work/a", "1");
  box.write("T/Work/x.tmp", "1");
  box.write("T/Other/b", "1");
  auto found = scan_backup_roots(target, source, {"*.tmp"});
  ASSERT_TRUE(found);
  // Only roots named by the source (Work) are looked for under the target, so Other is ignored and
  // x.tmp is excluded.
  EXPECT_EQ(keys_of(*found), (std::vector<std::string>{"Work", "Work/a"}));
  EXPECT_EQ(found->at("Work"), (ScanEntry{"Work", join_path(target, "Work"), 0, 0, true}));
  EXPECT_EQ(found->at("Work/a").path, join_path(target, "Work/a"));
  const EntryMap file_source{{"f.txt", ScanEntry{"f.txt", "/s/f.txt", 1, 1, false}}};
  box.write("T/f.txt", "12");
  auto file = scan_backup_roots(target, file_source, {});
  ASSERT_TRUE(file);
  // The size comes from the file under the target (2 bytes), not from the source entry (1).
  EXPECT_EQ(file->at("f.txt").size, 2u);
}

}  // namespace
}  // namespace vellum
