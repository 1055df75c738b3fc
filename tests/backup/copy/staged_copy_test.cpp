// The temporary-file-then-rename copy: bytes, time and permissions kept,
// and a target left as it was by every failure or cancel on the way.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "backup/copy/copy_ahead.h"
#include "platform/clock.h"
#include "platform/file_copy.h"
#include "platform/path_text.h"
#include "support/copy_faults.h"
#include "support/path_checks.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::Faults;
using test::read_text;

class StagedCopyTest : public test::CopyFaultTest {};

TEST_F(StagedCopyTest, CopyReplacesTargetWithSourceBytesAndTime) {
  // Three full chunks plus 123 bytes span four chunks, the last holding 123 bytes, which is where
  // the five calls expected below come from.
  const std::string content = big_content(3 * kCopyChunkBytes + 123);
  const auto src = sb.write("src/data.bin", content);
  // Windows keeps times to 100 ns.
  const platform::WallTime mtime{1700000000, 123456700};
  ASSERT_TRUE(platform::set_modified_time(src, mtime));
  const auto target = sb.write("dst/data.bin", "old");

  const auto out = copy_file_via_temp(src, target, new_flag());
  ASSERT_EQ(out.kind, CopyOutcome::Kind::Copied) << out.error;
  EXPECT_EQ(out.bytes, content.size());
  EXPECT_EQ(read_text(target), content);
  auto copied_time = platform::modified_time_no_follow(target);
  ASSERT_TRUE(copied_time);
  EXPECT_EQ(copied_time->seconds, mtime.seconds);
  EXPECT_EQ(copied_time->nanos, mtime.nanos);
  // After a successful copy no temporary file is left beside the target.
  EXPECT_TRUE(leftovers(sb.path("dst")).empty());
  EXPECT_EQ(Faults::write_calls.load(), 5) << "four chunks and the read that finds the end";
}

#ifndef _WIN32  // permission bits
TEST_F(StagedCopyTest, CopyKeepsTheSourcePermissionsAsUpperBound) {
  const auto src = sb.write("src/secret", "key");
  ::chmod(src.c_str(), 0600);
  const auto target = sb.path("dst/secret");
  fs::create_directories(target.parent_path());
  // A null flag is accepted: the copy then runs with nothing to cancel it.
  ASSERT_EQ(copy_file_via_temp(src, target, nullptr).kind, CopyOutcome::Kind::Copied);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Masking with 0077 checks that group and others get no bits, so the copy grants no one more
  // than the source's 0600.
  EXPECT_EQ(st.st_mode & 0077, 0U);
}
#endif

TEST_F(StagedCopyTest, CopyOfAFileWithALongNameWorks) {
  std::string name;
  // Eighty three-byte UTF-8 characters make a 240-byte name, close to the 255-byte name limit of
  // common file systems.
  for (int i = 0; i < 80; ++i) name += "备";
  const auto src = sb.write("src/" + name, "x");
  const auto target = sb.mkdir("dst") / platform::path_of_text(name);
  const auto out = copy_file_via_temp(src, target, nullptr);
  ASSERT_EQ(out.kind, CopyOutcome::Kind::Copied) << out.error;
  EXPECT_EQ(read_text(target), "x");
}

TEST_F(StagedCopyTest, CopyRefusesWhatIsNotARegularFileAndLeavesNoTemporary) {
  sb.mkdir("dst");
  const auto real = sb.write("src/real", "secret");
  std::vector<std::pair<std::string, std::string>> cases = {
      {"gone", test::missing_file_text()},
  };
  // Where links cannot be made, the link case is left out and the test is reported skipped only
  // after the other cases have run.
  const bool linked = test::make_file_link(real, sb.path("src/link"));
  if (linked) cases.emplace_back("link", "source is a symbolic link");
#ifndef _WIN32  // FIFOs are POSIX only
  ASSERT_EQ(::mkfifo(sb.path("src/fifo").c_str(), 0644), 0);
  cases.emplace_back("fifo", "source is not a regular file");
#endif
  // An injected open failure with EACCES must come back as the system text followed by the error
  // number; it is reset to 0 so the cases below meet real opens.
  Faults::open_errno = EACCES;
  const auto unreadable = copy_file_via_temp(real, sb.write("dst/real", "old"), nullptr);
  EXPECT_EQ(unreadable.error, "Permission denied (os error 13)");
  Faults::open_errno = 0;
  for (const auto& [name, error] : cases) {
    const auto target = sb.write("dst/" + name, "old");
    const auto out = copy_file_via_temp(sb.path("src/" + name), target, nullptr);
    EXPECT_EQ(out.kind, CopyOutcome::Kind::Failed) << name;
    EXPECT_EQ(out.error, error) << name;
    // Every refusal leaves the existing target holding "old".
    EXPECT_EQ(read_text(target), "old") << name;
  }
  EXPECT_TRUE(leftovers(sb.path("dst")).empty());
  if (!linked) GTEST_SKIP() << "the link case: " << test::kNoLinksHere;
}

TEST_F(StagedCopyTest, CopyFailureOrCancelLeavesTargetAsItWas) {
  const auto src = sb.write("src/big", big_content(4 * kCopyChunkBytes));
  const auto target = sb.write("dst/big", "old content");
  struct Case {
    const char* what;
    // A zero in fail_write_at, rename_errno or cancel_at_write means that fault is not injected.
    int fail_write_at;
    int write_errno;
    int rename_errno;
    int cancel_at_write;
    CopyOutcome::Kind kind;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"disk full", 2, ENOSPC, 0, 0, CopyOutcome::Kind::Failed, "No space left on device (os error 28)"},
      {"io error", 1, EIO, 0, 0, CopyOutcome::Kind::Failed, "Input/output error (os error 5)"},
      {"rename refused", 0, 0, EACCES, 0, CopyOutcome::Kind::Failed, "Permission denied (os error 13)"},
      {"cancel mid-copy", 0, 0, 0, 2, CopyOutcome::Kind::Cancelled, "cancelled"},
  };
  for (const auto& c : cases) {
    // Counters and faults are reset each round so one case's settings do not carry into the next.
    Faults::reset();
    Faults::fail_write_at = c.fail_write_at;
    Faults::write_errno = c.write_errno;
    Faults::rename_errno = c.rename_errno;
    Faults::cancel_at_write = c.cancel_at_write;
    auto flag = new_flag();
    // The fault hook gets the flag's raw pointer so it can set it at the chosen write; flag keeps
    // it alive through the copy.
    Faults::cancel = flag.get();
    const auto out = copy_file_via_temp(src, target, flag);
    EXPECT_EQ(out.kind, c.kind) << c.what;
    EXPECT_EQ(out.error, c.error) << c.what;
    EXPECT_EQ(read_text(target), "old content") << c.what;
    EXPECT_TRUE(leftovers(sb.path("dst")).empty()) << c.what;
    if (c.cancel_at_write != 0) {
      // Cancel is set during the second write and seen after that chunk, so exactly two writes
      // happen.
      EXPECT_EQ(Faults::write_calls.load(), 2) << "the flag is looked at after each chunk";
    }
  }
  auto set = new_flag();
  // The flag is set before the call, so the copy must stop before writing anything.
  set->store(true);
  Faults::reset();
  EXPECT_EQ(copy_file_via_temp(src, target, set).kind, CopyOutcome::Kind::Cancelled);
  EXPECT_EQ(Faults::write_calls.load(), 0) << "a set flag stops the copy before its first chunk";
  EXPECT_TRUE(leftovers(sb.path("dst")).empty());
}

}  // namespace
}  // namespace vellum
