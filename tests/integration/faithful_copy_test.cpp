// Backups and restores through the real executable keep holes, hard links,
// extended attributes, ACLs and owners as `rsync -aHAXS` keeps them, and a
// FAT target that takes none of these still gets every file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/json.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/stdio_engine.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::Sandbox;

constexpr std::uint64_t kSparseSize = 1ULL << 30;
constexpr std::uint64_t kSparseData = 10ULL << 20;
constexpr uid_t kOtherUid = 4321;
constexpr gid_t kOtherGid = 4322;

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void set_xattr(const fs::path& p, const std::string& name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << p << " " << name;
}

// What a copy is compared by, per entry.
struct Entry {
  std::uint32_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  nlink_t links = 0;
  std::uint64_t size = 0;
  std::uint64_t allocated = 0;
  std::map<std::string, std::string> xattrs;  // every name, ACLs included
  bool operator==(const Entry& o) const {
    return mode == o.mode && uid == o.uid && gid == o.gid && links == o.links && size == o.size && xattrs == o.xattrs;
  }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  os << "mode " << std::oct << e.mode << std::dec << " uid " << e.uid << " gid " << e.gid << " links " << e.links
     << " size " << e.size << " xattrs";
  for (const auto& [k, v] : e.xattrs) os << " " << k << "(" << v.size() << ")";
  return os;
}

struct Tree {
  std::map<std::string, Entry> entries;
  std::set<std::set<std::string>> link_groups;  // names sharing an inode, files with more than one name
};

std::map<std::string, std::string> xattrs_of(const fs::path& p) {
  std::map<std::string, std::string> out;
  std::string names(65536, '\0');
  const ssize_t n = ::llistxattr(p.c_str(), names.data(), names.size());
  for (ssize_t at = 0; n > 0 && at < n;) {
    const std::string name(names.data() + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    std::string value(65536, '\0');
    const ssize_t v = ::lgetxattr(p.c_str(), name.c_str(), value.data(), value.size());
    if (v >= 0) out[name] = value.substr(0, static_cast<std::size_t>(v));
  }
  return out;
}

// The tree below `root`, its root folder itself left out (a backup's root is the program's own).
Tree scan(const fs::path& root) {
  Tree t;
  std::map<std::pair<dev_t, ino_t>, std::set<std::string>> inodes;
  for (const auto& de : fs::recursive_directory_iterator(root)) {
    if (de.path().filename().string().starts_with(".vellum")) continue;
    struct stat st{};
    EXPECT_EQ(::lstat(de.path().c_str(), &st), 0);
    const std::string rel = fs::relative(de.path(), root).string();
    Entry e;
    // Folders' permission bits are not what is compared here.
    e.mode = S_ISDIR(st.st_mode) ? 0 : st.st_mode & 07777;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    e.links = S_ISDIR(st.st_mode) ? 0 : st.st_nlink;
    e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
    e.xattrs = xattrs_of(de.path());
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) inodes[{st.st_dev, st.st_ino}].insert(rel);
    t.entries[rel] = e;
  }
  for (auto& [_, names] : inodes) t.link_groups.insert(names);
  return t;
}

void expect_same(const Tree& ours, const Tree& reference, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(ours.link_groups, reference.link_groups);
  ASSERT_EQ(ours.entries.size(), reference.entries.size());
  for (const auto& [rel, want] : reference.entries) {
    const auto it = ours.entries.find(rel);
    ASSERT_NE(it, ours.entries.end()) << rel;
    EXPECT_EQ(it->second, want) << rel;
    // Holes stay holes: no more blocks than the reference's copy takes, give or take a little.
    EXPECT_LE(it->second.allocated, want.allocated + (1u << 20)) << rel;
  }
}

class FaithfulCopy : public test::StdioEngineTest {
 protected:
  // A whole tree with its metadata can take a while on a slow disk.
  FaithfulCopy() : StdioEngineTest(std::chrono::seconds(120)) {}

  bool privileged = ::geteuid() == 0;

  // Files and folders with attributes, ACLs, hard links and (as root) another owner.
  void make_tree(const fs::path& top, bool sparse) {
    box.write(fs::relative(top / "docs/a.txt", box.root()).string(), "pair");
    fs::create_hard_link(top / "docs/a.txt", top / "docs/b.txt");
    box.write(fs::relative(top / "docs/t1.txt", box.root()).string(), "triple");
    fs::create_directories(top / "more");
    fs::create_hard_link(top / "docs/t1.txt", top / "more/t2.txt");
    fs::create_hard_link(top / "docs/t1.txt", top / "more/t3.txt");
    box.write(fs::relative(top / "tagged/note.txt", box.root()).string(), "tagged");
    set_xattr(top / "tagged/note.txt", "user.origin", "https://example.org/note");
    set_xattr(top / "tagged/note.txt", "user.checksum", std::string("\x00\x01\xff", 3));
    set_xattr(top / "tagged", "user.colour", "blue");
    ASSERT_TRUE(shell("setfacl -m u:1234:rw,g:2345:r " + quoted(top / "tagged/note.txt")));
    ASSERT_TRUE(shell("setfacl -m u:1234:rwx -d -m u:1234:rx " + quoted(top / "tagged")));
    box.write(fs::relative(top / "tagged/inherits.txt", box.root()).string(), "made after the default ACL");
    if (privileged) {
      box.write(fs::relative(top / "theirs/file.txt", box.root()).string(), "someone else's");
      ASSERT_EQ(::chown((top / "theirs/file.txt").c_str(), kOtherUid, kOtherGid), 0);
      ASSERT_EQ(::chown((top / "theirs").c_str(), kOtherUid, kOtherGid), 0);
    }
    if (sparse) {
      const int fd = ::open((top / "disk.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      const std::string chunk(1u << 20, 'd');
      for (std::uint64_t i = 0; i < kSparseData / chunk.size(); ++i) {
        const auto at = static_cast<off_t>(i * (kSparseSize / 10) + 4096 * i);
        ASSERT_EQ(::pwrite(fd, chunk.data(), chunk.size(), at), static_cast<ssize_t>(chunk.size()));
      }
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSparseSize)), 0);
      ::close(fd);
    }
  }
};

TEST_F(FaithfulCopy, BackupAndRestoreKeepWhatRsyncKeeps) {
  const fs::path src = box.path("src/Tree");
  make_tree(src, true);
  fs::create_directories(box.path("rsync"));
  ASSERT_TRUE(shell("rsync -aHAXS " + quoted(src) + "/ " + quoted(box.path("rsync/Tree")) + "/"));
  const Tree reference = scan(box.path("rsync/Tree"));

  const std::string id = save(src.string(), root + "/backup");
  const Json preview = call("preview_task", {{"taskId", id}});
  ASSERT_TRUE(preview.contains("ok")) << preview.dump();
  // The preview counts the data, not the holes.
  EXPECT_LT(preview["ok"]["bytesToCopy"].get<std::uint64_t>(), kSparseData + (2u << 20));
  EXPECT_GE(preview["ok"]["bytesToCopy"].get<std::uint64_t>(), kSparseData);

  const Json summary = run(id);
  EXPECT_EQ(summary["success"], true) << summary.dump();
  EXPECT_EQ(summary["metadataSkipped"], Json::array()) << summary.dump();
  expect_same(scan(box.path("backup/Tree")), reference, "backup");
  struct stat img{};
  ASSERT_EQ(::stat(box.path("backup/Tree/disk.img").c_str(), &img), 0);
  EXPECT_LT(static_cast<std::uint64_t>(img.st_blocks) * 512, kSparseData + (2u << 20));

  const Json restored = call("restore", {{"taskId", id}, {"paths", {""}}, {"destination", root + "/restored"}});
  ASSERT_TRUE(restored.contains("ok")) << restored.dump();
  EXPECT_EQ(restored["ok"]["success"], true) << restored.dump();
  EXPECT_EQ(restored["ok"]["metadataSkipped"], Json::array());
  expect_same(scan(box.path("restored")), reference, "restore");

  // A link broken in the source is broken in the backup; the rest stays linked.
  fs::remove(src / "docs/b.txt");
  box.write("src/Tree/docs/b.txt", "now on its own");
  ASSERT_EQ(::utimensat(AT_FDCWD, (src / "docs/b.txt").c_str(), nullptr, 0), 0);
  EXPECT_EQ(run(id)["success"], true);
  // (The old b.txt is kept as a version, still a name of a.txt's copy.)
  EXPECT_FALSE(fs::equivalent(box.path("backup/Tree/docs/a.txt"), box.path("backup/Tree/docs/b.txt")));
  EXPECT_EQ(test::read_text(box.path("backup/Tree/docs/b.txt")), "now on its own");
  EXPECT_EQ(test::read_text(box.path("backup/Tree/docs/a.txt")), "pair");
  EXPECT_EQ(fs::hard_link_count(box.path("backup/Tree/more/t2.txt")), 3U);
}

// A FAT disk takes neither owners nor attributes nor hard links: the run
// still copies every file, and says once per kind what it left out.
TEST_F(FaithfulCopy, TargetsThatTakeLessGetEveryFileAndNameWhatTheyLeftOut) {
  struct Case {
    const char* fs;
    const char* make;  // how the file system is made, for a loop image
    std::vector<std::string> skipped;
    bool links_kept;
  };
  const std::vector<Case> cases = {
      {"vfat", "mkfs.vfat", {"xattrs", "acls", "owners", "hardlinks"}, false},
  };
  const std::map<std::string, std::string> texts = {
      {"xattrs", "目标磁盘不支持扩展属性，已跳过"},
      {"acls", "目标磁盘不支持访问控制列表，已跳过"},
      {"owners", "目标磁盘不支持文件所有者，已跳过"},
      {"hardlinks", "目标磁盘不支持硬链接，已跳过"},
  };
  if (!privileged) GTEST_SKIP() << "mounting needs root";
  const fs::path src = box.path("src/Tree");
  make_tree(src, false);
  int ran = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fs);
    const fs::path image = box.path(std::string(c.fs) + ".img");
    const fs::path mount_point = box.path(c.fs);
    fs::create_directories(mount_point);
    const bool mounted =
        c.make != nullptr
            ? shell("truncate -s 64M " + quoted(image) + " && " + c.make + " " + quoted(image) + " >/dev/null 2>&1") &&
                  shell("mount -o loop " + quoted(image) + " " + quoted(mount_point) + " 2>/dev/null")
            : ::mount("none", mount_point.c_str(), c.fs, 0, nullptr) == 0;
    if (!mounted) {
      std::cout << "[ SKIP ] mounting " << c.fs << " is refused here\n";
      continue;
    }
    ++ran;
    struct Unmount {
      fs::path at;
      ~Unmount() { (void)::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mount_point};

    const std::string id = save(src.string(), mount_point.string());
    const Json summary = run(id);
    EXPECT_EQ(summary["success"], true) << summary.dump();
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["metadataSkipped"], Json(c.skipped)) << summary.dump();
    const std::vector<std::string> said = summary["errors"].get<std::vector<std::string>>();
    for (const auto& [kind, text] : texts) {
      const bool left_out = std::find(c.skipped.begin(), c.skipped.end(), kind) != c.skipped.end();
      EXPECT_EQ(std::count(said.begin(), said.end(), text), left_out ? 1 : 0) << text;
    }
    for (const char* rel : {"docs/a.txt", "docs/b.txt", "more/t3.txt", "tagged/note.txt", "theirs/file.txt"}) {
      EXPECT_EQ(test::read_text(mount_point / "Tree" / rel), test::read_text(src / rel)) << rel;
    }
    EXPECT_EQ(fs::hard_link_count(mount_point / "Tree/more/t3.txt"), c.links_kept ? 3U : 1U);
    // A second run finds nothing to do: FAT's coarse times are not taken for changes.
    const Json again = run(id);
    EXPECT_EQ(again["copied"], 0) << again.dump();
    EXPECT_EQ(again["updated"], 0) << again.dump();
  }
  if (ran == 0) GTEST_SKIP() << "mounting is refused here";
}

}  // namespace
}  // namespace vellum
