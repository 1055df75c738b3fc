#include "backup/verify/verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "backup/copy/applier.h"
#include "backup/copy/staged_copy.h"
#include "backup/engine.h"
#include "backup/restore/restore.h"
#include "backup/verify/checksum_index.h"
#include "platform/file_copy.h"
#include "support/file_times.h"
#include "support/sandbox.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#endif

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::Sandbox;

// Changes one byte in place and gives the file back its times, as bit rot does.
void flip_byte(const fs::path& p, std::uintmax_t at = 3) {
  const auto time = test::mtime_of(p);
  ASSERT_TRUE(time) << p;
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.read(&c, 1);
  f.seekp(static_cast<std::streamoff>(at));
  c = static_cast<char>(c ^ 0x01);
  f.write(&c, 1);
  f.close();
  ASSERT_TRUE(test::set_mtime(p, *time));
}

void truncate_keeping_time(const fs::path& p, std::uintmax_t length) {
  const auto time = test::mtime_of(p);
  ASSERT_TRUE(time) << p;
  fs::resize_file(p, length);
  ASSERT_TRUE(test::set_mtime(p, *time));
}

// Gives a source file a time of its own, so the next run sees it as changed.
void touch_later(const fs::path& p, int seconds) {
  const auto t = fs::last_write_time(p) + std::chrono::seconds(seconds);
  fs::last_write_time(p, t);
}

class VerifyTest : public ::testing::Test {
 protected:
  Sandbox sb;
  NullRunObserver quiet;

  BackupTask task() const {
    BackupTask t;
    t.id = "t1";
    t.name = "Docs";
    // In the system's own separators, as a user gives them (Windows shows "\\").
    t.source = SourceSpec::from_path(sb.path("src/Docs").make_preferred().string());
    t.target_dir = sb.path("dst").make_preferred().string();
    t.mode = BackupMode::Mirror;
    return t;
  }

  TaskSummary run(RunSettings settings = {}) {
    settings.scrub_percent = 0;
    return execute_task(task(), {}, nullptr, quiet, settings);
  }

  VerifySummary verify(std::optional<VerifyPortion> portion = std::nullopt) {
    auto done = verify_backup(task(), portion, nullptr, quiet);
    EXPECT_TRUE(done.has_value()) << done.error();
    return done ? *done : VerifySummary{};
  }

  fs::path backup(std::string_view rel) const { return (sb.path("dst/Docs") / rel).make_preferred(); }

  // A source file rewritten in place with its time given back: only its
  // length or content tells a run.
  void rewrite_keeping_time(const std::string& rel, const std::string& content) {
    const fs::path at = sb.path(rel);
    const auto time = test::mtime_of(at);
    ASSERT_TRUE(time) << at;
    sb.write(rel, content);
    ASSERT_TRUE(test::set_mtime(at, *time));
  }

  // The index file as it was, without the journal files of the later state.
  void put_index_back(const std::string& bytes) const {
    const fs::path index = sb.path("dst") / kIndexFileName;
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(index.string() + suffix);
    std::ofstream(index, std::ios::binary | std::ios::trunc) << bytes;
  }

  // The one file kept in the versions of this backup.
  fs::path only_version() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(sb.path("dst/.vellum-versions").make_preferred())) {
      if (e.is_regular_file()) found.push_back(e.path());
    }
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
  }

  static std::string rel_of(const fs::path& full, const fs::path& target) {
    return fs::relative(full, target).generic_string();
  }
};

TEST_F(VerifyTest, FlippedBytesAreDamageAndRepairUsesOnlyProvenCopies) {
  sb.write("src/Docs/a.txt", "alpha content");
  sb.write("src/Docs/b.txt", "beta content");
  sb.write("src/Docs/same1.txt", "shared bytes");
  sb.write("src/Docs/same2.txt", "shared bytes");
  ASSERT_TRUE(run().success);
  // Two updates: b.txt's old copy and same2.txt's old copy go to the versions.
  sb.write("src/Docs/b.txt", "beta changed");
  touch_later(sb.path("src/Docs/b.txt"), 5);
  ASSERT_TRUE(run().success);
  const fs::path b_version = only_version();
  sb.write("src/Docs/same2.txt", "other bytes!");
  touch_later(sb.path("src/Docs/same2.txt"), 5);
  ASSERT_TRUE(run().success);
  fs::path same_version;
  for (const auto& e : fs::recursive_directory_iterator(sb.path("dst/.vellum-versions").make_preferred())) {
    if (e.is_regular_file() && e.path().filename() == "same2.txt") same_version = e.path();
  }
  ASSERT_FALSE(same_version.empty());
  EXPECT_TRUE(verify().damaged.empty());

  flip_byte(backup("a.txt"));
  flip_byte(b_version);
  flip_byte(same_version);
  const fs::path dst = sb.path("dst");
  const auto found = verify();
  std::vector<std::string> want = {rel_of(b_version, dst), rel_of(same_version, dst), "Docs/a.txt"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(found.damaged, want);
  EXPECT_TRUE(found.missing.empty());
  EXPECT_TRUE(found.unindexed.empty());

  auto repaired = repair_backup(task(), found.damaged, nullptr);
  ASSERT_TRUE(repaired.has_value()) << repaired.error();
  // a.txt from its unchanged source; same2.txt's old version from same1.txt, which holds its bytes; b.txt's
  // old version is nowhere else.
  std::vector<std::string> fixed = repaired->repaired;
  std::sort(fixed.begin(), fixed.end());
  EXPECT_EQ(fixed, (std::vector<std::string>{rel_of(same_version, dst), "Docs/a.txt"}));
  EXPECT_EQ(repaired->errors, std::vector<std::string>{"无法修复: " + b_version.string() + "，源文件已改变"});
  EXPECT_EQ(read_text(backup("a.txt")), "alpha content");
  EXPECT_EQ(read_text(same_version), "shared bytes");
  EXPECT_EQ(read_text(sb.path("src/Docs/a.txt")), "alpha content");
  EXPECT_EQ(verify().damaged, std::vector<std::string>{rel_of(b_version, dst)});
}

TEST_F(VerifyTest, TruncatedIsDamagedDeletedIsMissingRewrittenIsNot) {
  sb.write("src/Docs/cut.bin", std::string(5000, 'x'));
  sb.write("src/Docs/gone.txt", "soon gone");
  sb.write("src/Docs/redone.txt", "first");
  ASSERT_TRUE(run().success);
  truncate_keeping_time(backup("cut.bin"), 1000);
  fs::remove(backup("gone.txt"));
  // A file written with a new time is no damage: a run killed before its row was written leaves that.
  sb.write("dst/Docs/redone.txt", "second, longer");
  touch_later(backup("redone.txt"), 7);
  const auto found = verify();
  EXPECT_EQ(found.damaged, std::vector<std::string>{"Docs/cut.bin"});
  EXPECT_EQ(found.missing, std::vector<std::string>{"Docs/gone.txt"});
  EXPECT_TRUE(found.unindexed.empty());
  // The rewritten file's row was refreshed: it is checked against its new content now.
  flip_byte(backup("redone.txt"));
  EXPECT_EQ(verify().damaged, (std::vector<std::string>{"Docs/cut.bin", "Docs/redone.txt"}));

  auto repaired = repair_backup(task(), {"Docs/cut.bin", "Docs/gone.txt"}, nullptr);
  ASSERT_TRUE(repaired.has_value());
  EXPECT_EQ(repaired->repaired.size(), 2u) << ::testing::PrintToString(repaired->errors);
  EXPECT_EQ(read_text(backup("gone.txt")), "soon gone");
  EXPECT_EQ(fs::file_size(backup("cut.bin")), 5000u);
}

TEST_F(VerifyTest, PortionsTogetherCheckEveryFileOnce) {
  for (int i = 0; i < 40; ++i) sb.write("src/Docs/d" + std::to_string(i % 4) + "/f" + std::to_string(i), "x");
  ASSERT_TRUE(run().success);
  // Without an index every file checked is listed as newly recorded.
  fs::remove(sb.path("dst") / kIndexFileName);
  std::multiset<std::string> seen;
  std::uint64_t checked = 0;
  for (std::uint32_t k = 1; k <= 7; ++k) {
    const auto part = verify(VerifyPortion{k, 7});
    checked += part.checked;
    seen.insert(part.unindexed.begin(), part.unindexed.end());
  }
  EXPECT_EQ(checked, 40u);
  EXPECT_EQ(seen.size(), 40u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 40u);
  EXPECT_TRUE(verify().unindexed.empty());
}

TEST(VerifyPortionText, Parsing) {
  for (const char* bad : {"", "1", "0/7", "8/7", "1/0", "a/7", "1/7x", "1/1001", "-1/7"}) {
    EXPECT_FALSE(parse_portion(bad).has_value()) << bad;
  }
  const auto p = parse_portion("3/7");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->k, 3u);
  EXPECT_EQ(p->n, 7u);
}

TEST_F(VerifyTest, CorruptOrForeignIndexIsSetAsideAndRebuilt) {
  sb.write("src/Docs/a.txt", "alpha");
  ASSERT_TRUE(run().success);
  const fs::path index = sb.path("dst") / kIndexFileName;
  std::vector<std::string> junks = {"this is no database at all, just text that happens to sit there"};
#ifndef VELLUM_INDEX_PLAIN_FILE
  // A database of another program is foreign only to the SQLite index.
  junks.emplace_back();
#endif
  for (const std::string& junk : junks) {
    if (junk.empty()) {
      // A real SQLite file of somebody else's.
      fs::remove(index);
      ASSERT_EQ(std::system(("sqlite3 '" + index.string() + "' 'CREATE TABLE t(x); INSERT INTO t VALUES(1);'").c_str()),
                0);
    } else {
      std::ofstream(index, std::ios::out | std::ios::trunc) << junk;
    }
    const auto found = verify();
    EXPECT_TRUE(found.damaged.empty());
    EXPECT_EQ(found.unindexed, std::vector<std::string>{"Docs/a.txt"});
    int broken = 0;
    for (const auto& e : fs::directory_iterator(sb.path("dst"))) {
      if (e.path().filename().string().starts_with(std::string(kIndexFileName) + ".broken-")) ++broken;
    }
    EXPECT_GE(broken, 1);
    // Rebuilt: the next check knows the file.
    EXPECT_TRUE(verify().unindexed.empty());
    for (const auto& e : fs::directory_iterator(sb.path("dst"))) {
      if (e.path().filename().string().find(".broken-") != std::string::npos) fs::remove(e.path());
    }
  }
}

#if !defined(_WIN32) && !defined(VELLUM_INDEX_PLAIN_FILE)
// What may stand at the index's names. Whatever is no sound index of this
// program is set aside and a new one begun (never followed, never read
// through, never a hang); a sound index with journal leftovers is kept and
// still knows its rows.
TEST_F(VerifyTest, IndexFaultsEndInASetAsideOrAKeptIndexNeverInAWriteElsewhere) {
  sb.write("src/Docs/a.txt", "alpha");
  ASSERT_TRUE(run().success);
  const fs::path index = sb.path("dst") / kIndexFileName;
  const std::string good = read_text(index);
  // Another target's index, and a plain file of the user's, that links point at.
  fs::create_directories(sb.path("other"));
  fs::copy_file(index, sb.path("other/index"));
  const std::string other_before = read_text(sb.path("other/index"));
  sb.write("precious", "keep me");

  // A real index with its journal files as a killed process leaves them.
  const fs::path kept = sb.path("kept");
  {
    auto open = open_checksum_index(sb.path("dst").string());
    ASSERT_TRUE(open) << open.error();
    (*open)->mark_checked("Docs/a.txt", 1);
    ASSERT_TRUE((*open)->flush());
    fs::create_directories(kept);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::copy_file(index.string() + suffix, kept / (std::string("i") + suffix));
    }
  }
  const auto put_back_killed = [&](const fs::path& at) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::copy_file(kept / (std::string("i") + suffix), at.string() + suffix, fs::copy_options::overwrite_existing);
    }
  };

  const auto write_at = [](const fs::path& at, const std::string& bytes) {
    std::ofstream(at, std::ios::binary) << bytes;
  };
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> plant;  // given the index's path, with nothing there
    bool set_aside;
  };
  const std::vector<Case> cases = {
      {"truncated", [&](const fs::path& at) { write_at(at, good.substr(0, 1000)); }, true},
      {"random bytes",
       [&](const fs::path& at) {
         std::string junk(8192, '\0');
         for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761U) >> 13);
         write_at(at, junk);
       },
       true},
      {"this program's id with another shape",
       [&](const fs::path& at) {
         ASSERT_EQ(
             std::system(
                 ("sqlite3 '" + at.string() + "' 'PRAGMA application_id=1450994993; CREATE TABLE files(x);'").c_str()),
             0);
       },
       true},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(sb.path("nowhere/index"), at); }, true},
      {"a link to another target's index", [&](const fs::path& at) { fs::create_symlink(sb.path("other/index"), at); },
       true},
      {"a link to /dev/null", [&](const fs::path& at) { fs::create_symlink("/dev/null", at); }, true},
      {"a link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(sb.path("other"), at); }, true},
      {"a folder", [&](const fs::path& at) { fs::create_directory(at); }, true},
      {"a FIFO", [&](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, true},
      {"a socket",
       [&](const fs::path& at) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(at.string().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, at.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
         ::close(fd);
       },
       true},
      {"a sound index whose journal is a link to a file of the user's",
       [&](const fs::path& at) {
         fs::copy_file(kept / "i", at);
         fs::create_symlink(sb.path("precious"), at.string() + "-wal");
       },
       true},
      {"a sound index with a killed process's journal files", put_back_killed, false},
      {"a sound index with garbage journal files",
       [&](const fs::path& at) {
         fs::copy_file(kept / "i", at);
         write_at(at.string() + "-wal", std::string(100, 'x'));
         write_at(at.string() + "-shm", std::string(100, 'y'));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& e : fs::directory_iterator(sb.path("dst"))) {
      if (e.path().filename().string().starts_with(".vellum-index")) fs::remove_all(e.path());
    }
    c.plant(index);
    auto done = verify_backup(task(), std::nullopt, nullptr, quiet);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->damaged.empty());
    EXPECT_TRUE(done->missing.empty());
    EXPECT_TRUE(done->errors.empty()) << done->errors.front();
    EXPECT_EQ(done->unindexed.size(), c.set_aside ? 1u : 0u);
    std::size_t broken = 0;
    for (const auto& e : fs::directory_iterator(sb.path("dst"))) {
      if (e.path().filename().string().starts_with(std::string(kIndexFileName) + ".broken-")) ++broken;
    }
    EXPECT_EQ(broken > 0, c.set_aside);
    EXPECT_EQ(fs::symlink_status(index).type(), fs::file_type::regular);
    // Nothing written where a link pointed.
    EXPECT_FALSE(fs::exists(sb.path("nowhere")));
    EXPECT_EQ(read_text(sb.path("other/index")), other_before);
    EXPECT_EQ(read_text(sb.path("precious")), "keep me");
    EXPECT_EQ(std::distance(fs::directory_iterator(sb.path("other")), fs::directory_iterator()), 1);
    // The new or kept index goes on working.
    EXPECT_TRUE(verify().unindexed.empty());
  }
  // A link above the target folder is the user's own, and followed.
  fs::create_directory_symlink(sb.path("dst"), sb.path("via-link"));
  auto through = open_checksum_index(sb.path("via-link").string());
  ASSERT_TRUE(through) << through.error();
  EXPECT_TRUE((*through)->find("Docs/a.txt"));
}
#endif

// A run whose rows were lost (killed before the index's batch, or an index
// it could not write) leaves rows describing the files it replaced: a
// source rewritten in place keeps its time, and deleted files went into
// the versions. Nothing of that is damage, nothing is missing, and repair
// neither writes the old bytes back nor brings the deleted files back.
TEST_F(VerifyTest, RowsLostByARunAreNeverDamageAndRepairNeverGoesBackwards) {
  for (const char* name : {"same-time.txt", "deleted.txt", "steady.txt"})
    sb.write(std::string("src/Docs/") + name, "v1");
  ASSERT_TRUE(run().success);
  const fs::path index = sb.path("dst") / kIndexFileName;
  const std::string rows_before = read_text(index);

  rewrite_keeping_time("src/Docs/same-time.txt", "version two, longer");
  fs::remove(sb.path("src/Docs/deleted.txt"));
  ASSERT_TRUE(run().success);
  ASSERT_EQ(read_text(backup("same-time.txt")), "version two, longer");
  ASSERT_FALSE(fs::exists(backup("deleted.txt")));

  const auto lose_the_run_rows = [&] { put_index_back(rows_before); };
  lose_the_run_rows();
  auto repaired = repair_backup(task(), {"Docs/same-time.txt", "Docs/deleted.txt"}, nullptr);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(read_text(backup("same-time.txt")), "version two, longer");
  EXPECT_FALSE(fs::exists(backup("deleted.txt")));

  lose_the_run_rows();
  const auto found = verify();
  EXPECT_TRUE(found.damaged.empty()) << found.damaged.front();
  EXPECT_TRUE(found.missing.empty()) << found.missing.front();
  EXPECT_TRUE(found.errors.empty());
  // The rows are mended: a complete rerun and every later check are clean.
  ASSERT_TRUE(run().success);
  const auto again = verify();
  EXPECT_TRUE(again.damaged.empty() && again.missing.empty() && again.unindexed.empty());
  std::optional<ScrubJob> job;
  RunSettings scrubbing;
  scrubbing.scrub_percent = 100;
  scrubbing.scrub_later = &job;
  ASSERT_TRUE(execute_task(task(), {}, nullptr, quiet, scrubbing).success);
  ASSERT_TRUE(job.has_value());
  const auto scrubbed = scrub_backup(*job, nullptr);
  ASSERT_TRUE(scrubbed) << scrubbed.error();
  EXPECT_EQ(scrubbed->problems, std::vector<std::string>{});

  // Real damage is still found: the backup's copy differs from its source.
  flip_byte(backup("steady.txt"), 1);
  EXPECT_EQ(verify().damaged, std::vector<std::string>{"Docs/steady.txt"});
}

// A run marks what it may change before it changes it, and clears the
// marks with its last rows. Killed in between, its files are re-hashed
// by the next check even when nothing else could tell their rows are stale
// (here the source changed again since, keeping its time).
TEST_F(VerifyTest, AKilledRunsMarksKeepItsFilesFromBeingJudged) {
  sb.write("src/Docs/same-time.txt", "v1");
  sb.write("src/Docs/deleted.txt", "v1");
  ASSERT_TRUE(run().success);
  const fs::path index = sb.path("dst") / kIndexFileName;
  const std::string target = sb.path("dst").string();
  const auto marks = [&] {
    auto open = open_checksum_index(target);
    EXPECT_TRUE(open) << open.error();
    return open ? (*open)->pending() : std::unordered_set<std::string>{};
  };
  EXPECT_TRUE(marks().empty());
  {
    // The index as the second run leaves it the moment before its first rename.
    auto open = open_checksum_index(target);
    ASSERT_TRUE(open) << open.error();
    ASSERT_TRUE((*open)->mark_pending({"Docs/same-time.txt", "Docs/deleted.txt"}));
  }
  const std::string killed_index = read_text(index);

  rewrite_keeping_time("src/Docs/same-time.txt", "version two");
  fs::remove(sb.path("src/Docs/deleted.txt"));
  ASSERT_TRUE(run().success);
  rewrite_keeping_time("src/Docs/same-time.txt", "version three!");
  put_index_back(killed_index);

  auto repaired = repair_backup(task(), {"Docs/same-time.txt"}, nullptr);
  ASSERT_TRUE(repaired);
  EXPECT_TRUE(repaired->repaired.empty());
  EXPECT_EQ(read_text(backup("same-time.txt")), "version two");
  const auto found = verify();
  EXPECT_TRUE(found.damaged.empty()) << found.damaged.front();
  EXPECT_TRUE(found.missing.empty()) << found.missing.front();
  EXPECT_TRUE(marks().empty());
  // Resolved: the row is the copy's now, and damage to it is found again.
  flip_byte(backup("same-time.txt"), 1);
  EXPECT_EQ(verify().damaged, std::vector<std::string>{"Docs/same-time.txt"});
}

TEST_F(VerifyTest, RestoreRefusesACopyThatDiffersFromTheIndex) {
  sb.write("src/Docs/a.txt", "alpha");
  sb.write("src/Docs/b.txt", "beta");
  ASSERT_TRUE(run().success);
  flip_byte(backup("a.txt"), 1);
  const auto out = sb.path("out").make_preferred();
  auto done = execute_restore({task(), std::nullopt, {""}, out.string(), false}, nullptr, quiet);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->restored, 1u);
  EXPECT_EQ(done->errors, std::vector<std::string>{"恢复的文件校验失败: " + (out / "a.txt").string()});
  EXPECT_FALSE(fs::exists(out / "a.txt"));
  EXPECT_EQ(read_text(out / "b.txt"), "beta");
}

// The run's result is out before anything is read back: the damage the
// read-back finds afterwards is its own, never the run's.
TEST_F(VerifyTest, ScrubAfterARunFindsDamageWithoutChangingTheRunsResult) {
  sb.write("src/Docs/a.txt", "alpha");
  ASSERT_TRUE(run().success);
  flip_byte(backup("a.txt"), 1);
  sb.write("src/Docs/new.txt", "new");
  std::optional<ScrubJob> job;
  RunSettings settings;
  settings.scrub_percent = 100;
  settings.scrub_later = &job;
  const auto s = execute_task(task(), {}, nullptr, quiet, settings);
  EXPECT_TRUE(s.success);
  EXPECT_TRUE(s.errors.empty());
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->written, std::unordered_set<std::string>{"Docs/new.txt"});
  const auto found = scrub_backup(*job, nullptr);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->problems, std::vector<std::string>{"校验发现损坏的文件: " + backup("a.txt").string()});
  EXPECT_FALSE(found->stopped);

  // A failed run leaves nothing to read back, nor does a share of 0.
  for (const std::uint32_t percent : {0u, 100u}) {
    job.reset();
    settings.scrub_percent = percent;
    if (percent > 0) fs::remove_all(sb.path("src/Docs"));
    (void)execute_task(task(), {}, nullptr, quiet, settings);
    EXPECT_FALSE(job.has_value()) << percent;
  }
}

// Stopped at a file, the read-back goes on where it stopped: the next pass
// reads the files the stopped one did not reach first, and a budget that
// runs out still reads one file, so that over passes everything is read.
TEST_F(VerifyTest, AScrubStoppedOrOutOfTimeGoesOnWhereItStopped) {
  for (const char* name : {"a", "b", "c", "d", "e"}) sb.write(std::string("src/Docs/") + name + ".txt", name);
  ASSERT_TRUE(run().success);
  const auto every = [&] {
    std::set<std::string> all;
    for (const char* name : {"a", "b", "c", "d", "e"}) all.insert(backup(std::string(name) + ".txt").string());
    return all;
  }();
  // Every file checked long ago, as after many runs (checks count in seconds).
  const auto all_checked_long_ago = [&] {
    auto index = open_checksum_index(sb.path("dst").string());
    ASSERT_TRUE(index) << index.error();
    for (const auto& row : (*index)->rows_under("Docs")) (*index)->mark_checked(row.path, 1);
    ASSERT_TRUE((*index)->flush());
  };
  all_checked_long_ago();
  ScrubJob job;
  job.roots =
      PlanRoots{.target = sb.path("dst").make_preferred().string(), .source = task().source.path, .root_name = "Docs"};
  job.mode = BackupMode::Mirror;
  job.percent = 100;
  job.budget_ms = 1'000'000;
  const CancelFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> first;
  auto paused = scrub_backup(job, stop, [&](const BackupProgress& p) {
    first.push_back(p.current_path);
    if (first.size() == 2) stop->store(true);  // a run starts while the second file is read
  });
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_TRUE(paused->stopped);
  ASSERT_EQ(first.size(), 2u);

  stop->store(false);
  std::vector<std::string> second;
  auto resumed = scrub_backup(job, stop, [&](const BackupProgress& p) { second.push_back(p.current_path); });
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_FALSE(resumed->stopped);
  ASSERT_EQ(second.size(), 5u);
  // What the paused pass read comes last now; the file it stopped in was
  // not recorded as checked and waits with the others.
  EXPECT_EQ(second.back(), first.front());
  EXPECT_EQ(std::set<std::string>(second.begin(), second.end()), every);

  // A clock that jumps past the budget at once: one file per pass, each a
  // different one, until every file was read.
  all_checked_long_ago();
  std::int64_t now = 0;
  job.budget_ms = 10;
  job.clock = [&] { return now += 1000; };
  std::set<std::string> over_passes;
  for (int pass = 0; pass < 5; ++pass) {
    std::vector<std::string> read;
    ASSERT_TRUE(scrub_backup(job, nullptr, [&](const BackupProgress& p) { read.push_back(p.current_path); }));
    ASSERT_EQ(read.size(), 1u) << pass;
    EXPECT_TRUE(over_passes.insert(read.front()).second) << read.front();
  }
  EXPECT_EQ(over_passes, every);
}

// What the copy hook does to the source: writes one byte of it in place
// before each of the first `change_until` chunks.
struct SourceChanger {
  static inline std::atomic<int> calls{0};
  static inline std::atomic<int> change_until{0};
  static inline std::string path;
  static int hook(platform::FaultPoint point, const fs::path& /*path*/) {
    if (point == platform::FaultPoint::Write && ++calls <= change_until.load()) {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(0);
      f.put(static_cast<char>(calls.load()));
    }
    return 0;
  }
};

TEST_F(VerifyTest, SourceChangingWhileCopiedIsCopiedAgainOrSkipped) {
  test::write_random(sb.path("src/Docs/live.bin"), 3 * kCopyChunkBytes);
  sb.write("src/Docs/steady.txt", "steady");
  ASSERT_TRUE(run().success);
  const std::string before = read_text(backup("live.bin"));
  touch_later(sb.path("src/Docs/live.bin"), 3);
  SourceChanger::path = sb.path("src/Docs/live.bin").make_preferred().string();
  platform::set_fault_hook(&SourceChanger::hook);

  SourceChanger::calls = 0;
  SourceChanger::change_until = 1000000;  // never still
  auto s = run();
  EXPECT_EQ(s.errors, std::vector<std::string>{"源文件在复制过程中被修改: " + SourceChanger::path});
  EXPECT_TRUE(read_text(backup("live.bin")) == before);

  SourceChanger::calls = 0;
  SourceChanger::change_until = 1;  // the first pass only
  touch_later(sb.path("src/Docs/live.bin"), 6);
  s = run();
  platform::set_fault_hook(nullptr);
  EXPECT_TRUE(s.success) << ::testing::PrintToString(s.errors);
  EXPECT_EQ(s.updated, 1u);
  EXPECT_EQ(fs::file_size(backup("live.bin")), fs::file_size(sb.path("src/Docs/live.bin")));
  EXPECT_TRUE(read_text(backup("live.bin")) == read_text(sb.path("src/Docs/live.bin")));
  EXPECT_TRUE(verify().damaged.empty());
}

TEST_F(VerifyTest, ReadBackAfterCopyMarksFilesChecked) {
  sb.write("src/Docs/a.txt", "alpha");
  RunSettings settings;
  settings.verify_after_copy = true;
  const auto s = run(settings);
  ASSERT_TRUE(s.success) << ::testing::PrintToString(s.errors);
  EXPECT_TRUE(fully_checked_since(task()).has_value());
}

TEST_F(VerifyTest, ReservedIndexNameIsRefusedAsSource) {
  BackupTask t = task();
  t.source = SourceSpec::from_path(sb.mkdir(std::string("src/") + kIndexFileName).string());
  auto plan = build_plan(t, {});
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(), kReservedIndexName);
}

}  // namespace
}  // namespace vellum
