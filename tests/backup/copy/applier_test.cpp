/*
 * Tests apply_plan, which carries out a BackupPlan's items in order against a sandboxed target.
 * The tests cover counts, progress events, error texts, and deletions held back after any failure.
 * They also cover the space and target-folder checks made before the first item, and cancellation
 * at an item or a chunk. Other cases cover a source that shrinks mid-copy, descriptor leaks, and
 * copies prepared on another thread ahead of the item being applied. ApplierTest builds plans by
 * hand through item and plan_of, and apply runs them without kept versions. Failures, cancels and
 * shrinking are injected through test::Faults and platform::set_fault_hook. temp_file_name's
 * length limit is tested separately.
 */
#include "backup/copy/applier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/layout/relative_path.h"
#include "platform/clock.h"
#include "platform/file_copy.h"
#include "platform/paths.h"
#include "store/codec.h"
#include "support/copy_faults.h"
#include "support/path_checks.h"
#include "support/sandbox.h"
#include "text/utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test::Faults;
using test::read_text;

// The room a file takes on its disk.
std::optional<std::uint64_t> allocated_bytes(const fs::path& p) {
#ifdef _WIN32
  // The handle asks only to read attributes and shares every access, so it cannot clash with other
  // opens of the file. The answer comes from AllocationSize.
  const HANDLE h =
      ::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  FILE_STANDARD_INFO info{};
  const bool ok = ::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
#else
  // st_blocks is taken as a count of 512-byte units, as Linux reports it.
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
#endif
}

// How many files, folders and other handles the process holds open;
// nothing where the system does not say (Wine counts none).
std::optional<std::size_t> open_handles() {
#ifdef _WIN32
  DWORD count = 0;
  // A zero count is treated as unknown, the same as a failed call.
  if (!::GetProcessHandleCount(::GetCurrentProcess(), &count) || count == 0) return std::nullopt;
  return count;
#else
  // The directory iterator holds a descriptor of its own while counting. It does so in every call,
  // so before-and-after counts still compare fairly.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
#endif
}

// Progress as the events would carry it.
class RecordingSink final : public RunObserver {
 public:
  // A sink made with false reports that it wants no progress; the first applier test checks that
  // it then receives nothing.
  explicit RecordingSink(bool listening = true) : listening_(listening) {}
  void on_progress(const BackupProgress& progress) override {
    events.emplace_back("backup-progress", to_json(progress));
  }
  [[nodiscard]] bool wants_progress() const override { return listening_; }
  std::vector<std::pair<std::string, Json>> events;

 private:
  bool listening_;
};

class ApplierTest : public test::CopyFaultTest {
 protected:
  BackupTask task() const {
    BackupTask t;
    t.id = "t1";
    t.name = "Docs";
    t.target_dir = sb.path("dst").string();
    return t;
  }

  // A missing source becomes nullopt in the item, and the item's trailing field is left empty.
  static PlanItem item(PlanAction action, std::string rel, std::uint64_t size, std::optional<fs::path> src,
                       const fs::path& target) {
    return PlanItem{
        action, std::move(rel), size, src ? std::optional<std::string>(src->string()) : std::nullopt, target.string(),
        {}};
  }

  // Items lie below src/Docs and dst/Docs, as a plan of the source src/Docs has them.
  BackupPlan plan_of(std::vector<PlanItem> items) const {
    // bytes_to_copy sums the size of every item except deletions. The 1 TiB of free space and
    // space_ok keep the space check from ending these runs unless a test overrides them.
    BackupPlan p;
    p.task_id = "t1";
    p.task_name = "Docs";
    p.roots = PlanRoots{sb.path("dst").string(), sb.path("src/Docs").string(), "Docs", false, false};
    for (const auto& i : items) {
      if (i.action != PlanAction::Delete) p.bytes_to_copy += i.size;
    }
    p.items = std::move(items);
    p.target_free_bytes = 1ULL << 40;
    p.space_ok = true;
    return p;
  }

  // Without a sink, progress goes to a NullRunObserver that lives only for this call.
  TaskSummary apply(const BackupPlan& plan, const CancelFlag& cancel = nullptr, RunObserver* sink = nullptr) {
    NullRunObserver none;
    // These cases look at plain updates and deletions; kept versions have their own.
    return apply_plan(plan, task(), cancel, sink != nullptr ? *sink : none, platform::monotonic_ms(),
                      RunSettings{.keep_versions = false});
  }
};

TEST(TempFileName, KeepsPrefixUuidAndSuffixWithin255Bytes) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The name is "." + original name + "." + the id + ".vellumbak.tmp".
  EXPECT_EQ(temp_file_name("a.txt", uuid), ".a.txt." + uuid + ".vellumbak.tmp");

  // The fixed part is 1 + 36 + 14 = 51 bytes, which leaves 204 bytes for the leading dot and 203
  // bytes of the name.
  const std::string ascii(250, 'x');
  const auto long_name = temp_file_name(ascii, uuid);
  EXPECT_EQ(long_name.size(), 255U);
  EXPECT_EQ(long_name.substr(0, 204), "." + std::string(203, 'x'));

  // There is room for 203 name bytes, but 3-byte characters fit only 201 (67 characters). That
  // makes 253 in all, and lossy_text round-trips it unchanged only if no character was cut.
  std::string chinese;
  for (int i = 0; i < 80; ++i) chinese += "备";  // 240 bytes, 3 per character
  const auto cut = temp_file_name(chinese, uuid);
  EXPECT_LE(cut.size(), 255U);
  EXPECT_GE(cut.size(), 253U);
  EXPECT_EQ(lossy_text(cut), cut) << "a character was split";
  EXPECT_TRUE(cut.ends_with("." + uuid + ".vellumbak.tmp"));
}

TEST_F(ApplierTest, AppliesItemsInOrderWithOneProgressEventEach) {
  sb.write("src/Docs/a.txt", "0123456789");
  sb.write("src/Docs/b.txt", "new text");
  const auto dst = sb.path("dst");
  sb.write("dst/Docs/b.txt", "old");
  const auto plan = plan_of({
      item(PlanAction::Create, "Docs", 0, std::nullopt, dst / "Docs"),
      item(PlanAction::Create, "Docs/a.txt", 10, sb.path("src/Docs/a.txt"), dst / "Docs/a.txt"),
      item(PlanAction::Update, "Docs/b.txt", 8, sb.path("src/Docs/b.txt"), dst / "Docs/b.txt"),
  });
  // bytesDone is cumulative: 0 for the folder, 10 after a.txt, then 18 after b.txt.
  RecordingSink sink;
  const auto s = apply(plan, new_flag(), &sink);
  EXPECT_TRUE(s.success);
  EXPECT_FALSE(s.cancelled);
  EXPECT_EQ(s.copied, 2U);
  EXPECT_EQ(s.updated, 1U);
  EXPECT_EQ(s.bytes_copied, 18U);
  EXPECT_EQ(read_text(dst / "Docs/b.txt"), "new text");
  ASSERT_EQ(sink.events.size(), 3U);
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"Docs", 0}, {"Docs/a.txt", 10}, {"Docs/b.txt", 18}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [name, payload] = sink.events[i];
    EXPECT_EQ(name, "backup-progress");
    // The timing comes last; its values are the estimator's to test.
    Json fixed = payload;
    for (const char* key : {"elapsedMs", "bytesPerSecond", "etaMs", "stalledMs"}) {
      ASSERT_TRUE(fixed.contains(key)) << key;
      fixed.erase(key);
    }
    // The last key of the payload is stalledMs.
    EXPECT_EQ(payload.back(), nullptr) << "stalledMs is null while the run moves";
    EXPECT_EQ(fixed.dump(), Json({{"taskId", "t1"},
                                  {"taskName", "Docs"},
                                  {"phase", "applying"},
                                  {"currentPath", expected[i].first},
                                  {"done", i + 1},
                                  {"total", 3},
                                  {"bytesDone", expected[i].second},
                                  {"bytesTotal", 18}})
                                .dump());
  }
  // duration and sameDisk are taken from the summary itself, because they vary from run to run.
  EXPECT_EQ(to_json(s).dump(), Json({{"taskId", "t1"},
                                     {"taskName", "Docs"},
                                     {"success", true},
                                     {"cancelled", false},
                                     {"copied", 2},
                                     {"updated", 1},
                                     {"deleted", 0},
                                     {"skipped", 0},
                                     {"failed", 0},
                                     {"bytesCopied", 18},
                                     {"durationMs", s.duration_ms},
                                     {"errors", Json::array()},
                                     {"logPath", nullptr},
                                     {"deletionGuard", nullptr},
                                     {"sameDisk", s.same_disk},
                                     {"versionsRemoved", 0},
                                     {"versionsRemovedBytes", 0},
                                     {"metadataSkipped", Json::array()},
                                     {"versionsThinned", 0},
                                     {"versionsThinnedBytes", 0},
                                     {"versionFilesRemoved", 0},
                                     {"lastCopiesRemoved", 0},
                                     {"lastCopiesHeld", nullptr},
                                     {"deletionsHeld", 0},
                                     {"excludedCount", 0},
                                     {"excludedByRule", Json::array()}})
                                   .dump());

  RecordingSink deaf(false);
  (void)apply(plan, nullptr, &deaf);
  EXPECT_TRUE(deaf.events.empty()) << "nothing is emitted when nobody listens";
}

TEST_F(ApplierTest, ItemRowsCountAndDescribeFailures) {
  const auto dst = sb.mkdir("dst");
  sb.mkdir("src/Docs/sub");
  sb.write("dst/Docs/blocker", "a file where a folder should go");
  // These items fail in turn: a creation with no source, a folder under a file, and a file whose
  // parent would be that file. A missing source file fails too. A source folder is created but
  // counted nowhere.
  const auto plan = plan_of({
      item(PlanAction::Create, "Docs/ghost", 5, std::nullopt, dst / "Docs/ghost"),
      item(PlanAction::Create, "Docs/sub", 0, sb.path("src/Docs/sub"), dst / "Docs/sub"),
      item(PlanAction::Create, "Docs/blocker/x", 0, std::nullopt, dst / "Docs/blocker/x"),
      item(PlanAction::Create, "Docs/blocker/y.txt", 1, sb.write("src/Docs/blocker/y.txt", "y"),
           dst / "Docs/blocker/y.txt"),
      item(PlanAction::Create, "Docs/gone.txt", 1, sb.path("src/Docs/gone.txt"), dst / "Docs/gone.txt"),
  });
  const auto s = apply(plan);
  EXPECT_FALSE(s.success);
  EXPECT_EQ(s.copied, 0U) << "a folder item with a source path counts nowhere";
  EXPECT_TRUE(fs::is_directory(dst / "Docs/sub"));
  EXPECT_EQ(s.failed, 4U);
  EXPECT_EQ(s.skipped, 1U) << "only the failed file copy is also skipped";
  ASSERT_EQ(s.errors.size(), 4U);
  EXPECT_EQ(s.errors[0], "缺少源路径: Docs/ghost");
  EXPECT_EQ(s.errors[1], "创建目录失败 " + (dst / "Docs/blocker/x").string() + ": " + test::not_a_folder_text());
  EXPECT_EQ(s.errors[2],
            "创建父目录失败 " + join_path(dst.string(), "Docs/blocker") + ": " + test::not_a_folder_text());
  EXPECT_EQ(s.errors[3], "复制失败 " + sb.path("src/Docs/gone.txt").string() + " -> " +
                             (dst / "Docs/gone.txt").string() + ": " + test::missing_file_text());
}

TEST_F(ApplierTest, DeletesCountGoneAsDeletedAndFullFoldersAsSkipped) {
  // The outcomes differ: old.txt is deleted, kept still holds a file and is skipped, gone is
  // already absent, and empty is removed. Absent and removed together make the three deleted.
  const auto dst = sb.path("dst");
  sb.write("dst/Docs/old.txt", "x");
  sb.mkdir("dst/Docs/empty");
  sb.write("dst/Docs/kept/excluded.tmp", "x");
  const auto plan = plan_of({
      item(PlanAction::Delete, "Docs/old.txt", 1, std::nullopt, dst / "Docs/old.txt"),
      item(PlanAction::Delete, "Docs/kept", 0, std::nullopt, dst / "Docs/kept"),
      item(PlanAction::Delete, "Docs/gone", 0, std::nullopt, dst / "Docs/gone"),
      item(PlanAction::Delete, "Docs/empty", 0, std::nullopt, dst / "Docs/empty"),
  });
  const auto s = apply(plan);
  EXPECT_TRUE(s.success);
  EXPECT_EQ(s.deleted, 3U);
  EXPECT_EQ(s.skipped, 1U);
  EXPECT_TRUE(s.errors.empty());
  EXPECT_FALSE(fs::exists(dst / "Docs/old.txt"));
  EXPECT_FALSE(fs::exists(dst / "Docs/empty"));
  EXPECT_TRUE(fs::exists(dst / "Docs/kept/excluded.tmp"));
}

TEST_F(ApplierTest, AnyFailureHoldsBackEveryLaterDeletion) {
  const auto dst = sb.path("dst");
  sb.write("dst/Docs/a", "a");
  sb.write("dst/Docs/b", "b");
  // A mirror run whose one copy fails deletes nothing.
  const auto mirror = plan_of({
      item(PlanAction::Create, "Docs/new", 3, sb.path("src/Docs/new"), dst / "Docs/new"),
      item(PlanAction::Delete, "Docs/b", 1, std::nullopt, dst / "Docs/b"),
      item(PlanAction::Delete, "Docs/a", 1, std::nullopt, dst / "Docs/a"),
  });
  auto s = apply(mirror);
  EXPECT_EQ(s.failed, 1U);
  EXPECT_EQ(s.skipped, 3U);
  EXPECT_EQ(s.deleted, 0U);
  EXPECT_TRUE(fs::exists(dst / "Docs/a"));
  EXPECT_TRUE(fs::exists(dst / "Docs/b"));
  EXPECT_EQ(s.deletions_held, 2U);
  EXPECT_EQ(s.errors.back(), "因有项目失败，本次未执行 2 项删除");

  // A failed deletion holds back the rest.
  Faults::remove_errno = EIO;
  s = apply(plan_of({mirror.items[1], mirror.items[2]}));
  EXPECT_EQ(s.failed, 1U);
  EXPECT_EQ(s.skipped, 1U);
  EXPECT_EQ(s.errors, (std::vector<std::string>{
                          "删除失败 " + (dst / "Docs/b").string() + ": Input/output error (os error 5)",
                          "因有项目失败，本次未执行 1 项删除",
                      }));
  EXPECT_TRUE(fs::exists(dst / "Docs/a"));
}

TEST_F(ApplierTest, TaskEndsBeforeAnyItemOnSpaceOrTargetFolder) {
  auto plan = plan_of({item(PlanAction::Create, "Docs", 0, std::nullopt, sb.path("dst/Docs"))});
  // That is 3 × 2^30 bytes needed and 2^29 available, the 3.00 GB and 512.00 MB in the message.
  plan.bytes_to_copy = 3221225472;
  plan.target_free_bytes = 536870912;
  plan.space_ok = false;
  RecordingSink sink;
  auto s = apply(plan, nullptr, &sink);
  EXPECT_EQ(s.errors, std::vector<std::string>{"目标磁盘空间不足：需要约 3.00 GB，可用 512.00 MB"});
  EXPECT_EQ(s.failed, 1U);
  EXPECT_FALSE(s.success);
  EXPECT_FALSE(s.cancelled);
  EXPECT_TRUE(sink.events.empty());
  // The space check comes before the target folder is even created.
  EXPECT_FALSE(fs::exists(sb.path("dst")));

  sb.write("file", "x");
  BackupTask t = task();
  // The target lies below a plain file, so its folder cannot be created. This call uses
  // apply_plan's default settings.
  t.target_dir = sb.path("file/dst").string();
  NullRunObserver none;
  s = apply_plan(plan_of({}), t, nullptr, none, platform::monotonic_ms());
  EXPECT_EQ(s.errors, std::vector<std::string>{"无法创建目标目录: " + test::not_a_folder_text()});
  EXPECT_EQ(s.failed, 1U);
}

TEST_F(ApplierTest, CancelStopsAtTheNextItemOrChunkAndKeepsWhatWasDone) {
  const auto dst = sb.path("dst");
  sb.write("dst/Docs/big", "old big");
  const auto plan = plan_of({
      item(PlanAction::Create, "Docs/a", 1, sb.write("src/Docs/a", "a"), dst / "Docs/a"),
      item(PlanAction::Update, "Docs/big", 4 * kCopyChunkBytes,
           sb.write("src/Docs/big", big_content(4 * kCopyChunkBytes)), dst / "Docs/big"),
      item(PlanAction::Create, "Docs/c", 1, sb.write("src/Docs/c", "c"), dst / "Docs/c"),
  });
  auto flag = new_flag();
  Faults::cancel = flag.get();
  Faults::cancel_at_write = 3;  // a: 2 calls; big: its first chunk
  // big is an update cut off in its first chunk. Its old text must remain, c is never started, and
  // no temporary file may be left behind.
  const auto s = apply(plan, flag);
  EXPECT_TRUE(s.cancelled);
  EXPECT_FALSE(s.success);
  EXPECT_EQ(s.copied, 1U);
  EXPECT_EQ(s.updated, 0U) << "the interrupted item counts nowhere";
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(read_text(dst / "Docs/big"), "old big");
  EXPECT_FALSE(fs::exists(dst / "Docs/c"));
  EXPECT_TRUE(leftovers(dst / "Docs").empty());

  auto already = new_flag();
  // The flag is already set when the run starts.
  already->store(true);
  const auto none = apply(plan_of({}), already);
  EXPECT_FALSE(none.cancelled) << "an empty plan never looks at the flag";
  EXPECT_TRUE(none.success);
}

TEST_F(ApplierTest, SourceChangedWhileCopiedIsCopiedAgainAsItIsNow) {
  // An update reserves room for the file's old length first; the source
  // then shrinks between two chunks.
  const auto src = sb.write("src/Docs/log.bin", big_content(3 * kCopyChunkBytes));
  const platform::WallTime before{1700000000, 5};
  ASSERT_TRUE(platform::set_modified_time(src, before));
  const auto dst = sb.path("dst");
  sb.write("dst/Docs/log.bin", "old");
  const std::string src_text = src.string();
  Faults::shrink_path = src_text.c_str();
  Faults::shrink_at_write = 2;
  // The source shrinks at the second write to one chunk plus 100 bytes.
  Faults::shrink_to = static_cast<off_t>(kCopyChunkBytes + 100);

  const auto s =
      apply(plan_of({item(PlanAction::Update, "Docs/log.bin", 3 * kCopyChunkBytes, src, dst / "Docs/log.bin")}));
  EXPECT_TRUE(s.success);
  // Only the final, whole copy counts, so bytes_copied is the shrunken length.
  EXPECT_EQ(s.bytes_copied, kCopyChunkBytes + 100);
  const auto target = dst / "Docs/log.bin";
  EXPECT_EQ(read_text(target), big_content(3 * kCopyChunkBytes).substr(0, kCopyChunkBytes + 100))
      << "no bytes beyond what the source held";
  const auto room = allocated_bytes(target);
  ASSERT_TRUE(room);
  // Less than two chunks of room shows that the room reserved for three chunks was given back.
  EXPECT_LT(*room, 2 * kCopyChunkBytes) << "the unused room was given back";
  // Copied a second time, whole: the backup has the source's time of now.
  auto copied_time = platform::modified_time_no_follow(target);
  auto source_time = platform::modified_time_no_follow(src);
  ASSERT_TRUE(copied_time && source_time);
  EXPECT_EQ(*copied_time, *source_time);
  EXPECT_NE(copied_time->seconds, before.seconds);
  EXPECT_TRUE(leftovers(dst / "Docs").empty());
}

TEST_F(ApplierTest, ManyReplacementsLeaveRightBytesAndNoOpenDescriptors) {
  const auto dst = sb.path("dst");
  std::vector<PlanItem> items;
  items.push_back(item(PlanAction::Create, "Docs", 0, std::nullopt, dst / "Docs"));
  // More replacements than are ever held open at once.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "Docs/f" + std::to_string(i);
    const std::string content = "new " + std::to_string(i);
    items.push_back(item(PlanAction::Update, name, content.size(), sb.write("src/" + name, content), dst / name));
    sb.write("dst/" + name, "old contents " + std::to_string(i));
  }
  const auto handles_before = open_handles();
  const auto s = apply(plan_of(items));
  EXPECT_TRUE(s.success);
  EXPECT_EQ(s.updated, 300U);
  for (int i = 0; i < 300; i += 37)
    EXPECT_EQ(read_text(dst / ("Docs/f" + std::to_string(i))), "new " + std::to_string(i));
  // Without a handle count, the content checks still run, but the comparison is skipped.
  if (!handles_before) GTEST_SKIP() << "the open handles: this system does not count them (Wine)";
  EXPECT_EQ(open_handles(), handles_before);
}

TEST_F(ApplierTest, ASourceFolderThatCannotBeOpenedIsStillAFolder) {
  sb.mkdir("src/Docs/Locked");
  const auto dst = sb.path("dst");
  // Every open fails with EACCES, yet the folder item is still made and counts as no failure.
  Faults::open_errno = EACCES;
  const auto s =
      apply(plan_of({item(PlanAction::Create, "Docs/Locked", 0, sb.path("src/Docs/Locked"), dst / "Docs/Locked")}));
  EXPECT_TRUE(s.success);
  EXPECT_EQ(s.failed, 0U);
  EXPECT_TRUE(fs::is_directory(dst / "Docs/Locked"));
}

TEST_F(ApplierTest, CancelDuringManyFilesKeepsExactlyTheItemsBeforeIt) {
  // Files are copied ahead of the item being applied; a cancel must still
  // leave the backup with just the items applied before it.
  class CancelAt final : public RunObserver {
   public:
    CancelAt(std::size_t n, std::atomic<bool>* flag) : n_(n), flag_(flag) {}
    void on_progress(const BackupProgress& /*progress*/) override {
      // The flag is set on exactly the n-th progress event, and only once.
      if (++seen_ == n_) flag_->store(true);
    }

   private:
    std::size_t n_;
    std::size_t seen_ = 0;
    std::atomic<bool>* flag_;
  };
  const auto dst = sb.path("dst");
  std::vector<PlanItem> items;
  items.push_back(item(PlanAction::Create, "Docs", 0, std::nullopt, dst / "Docs"));
  for (int i = 0; i < 200; ++i) {
    const std::string name = "Docs/f" + std::to_string(1000 + i);
    items.push_back(item(PlanAction::Create, name, 4, sb.write("src/" + name, "data"), dst / name));
  }
  // Five rounds give the copier thread, which runs ahead, more chances to leave a file it prepared
  // early.
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(dst);
    auto flag = new_flag();
    CancelAt sink(51, flag.get());  // the folder, then 49 files applied; the 50th is where it stops
    const auto s = apply(plan_of(items), flag, &sink);
    EXPECT_TRUE(s.cancelled);
    // The folder item counts as copied, just as a sourceless folder does in the first applier
    // test.
    EXPECT_EQ(s.copied, 50U) << "the folder and 49 files";
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dst / "Docs")) {
      // No temporary copy made ahead of time may remain in the backup folder.
      EXPECT_FALSE(e.path().filename().string().ends_with(kTempSuffix)) << e.path();
      ++files;
    }
    EXPECT_EQ(files, 49U);
    EXPECT_FALSE(fs::exists(dst / "Docs/f1049"));
  }
}

// Holds the copy of f1000 until another file has been written meanwhile.
struct HeldCopy {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool holding = false;
  static inline int written_meanwhile = 0;
  // Only write points matter to the hook. A write to f1000 blocks for up to 10 s until some other
  // file is written while it waits. Each such write counts itself and wakes the waiter. The
  // timeout keeps a single-threaded applier from hanging; the test then fails on
  // written_meanwhile. The hook returns 0 in every case.
  static int hook(platform::FaultPoint point, const fs::path& path) {
    if (point != platform::FaultPoint::Write) return 0;
    std::unique_lock<std::mutex> lock(mutex);
    if (path.filename().string().contains("f1000")) {
      holding = true;
      changed.wait_for(lock, std::chrono::seconds(10), [] { return written_meanwhile > 0; });
      holding = false;
    } else if (holding) {
      ++written_meanwhile;
      changed.notify_all();
    }
    return 0;
  }
};

// With small files the preparing of copies is the slow side: when the
// next file is not ready, the applying thread copies a later one itself.
// One file's copy is held until another file is written meanwhile, which
// only a second thread at work can do.
TEST_F(ApplierTest, WhileOneCopyIsHeldTheNextFilesAreCopiedBesideIt) {
  platform::set_fault_hook(&HeldCopy::hook);
  const auto dst = sb.path("dst");
  std::vector<PlanItem> items;
  items.push_back(item(PlanAction::Create, "Docs", 0, std::nullopt, dst / "Docs"));
  for (int i = 0; i < 40; ++i) {
    const std::string name = "Docs/f" + std::to_string(1000 + i);
    items.push_back(
        item(PlanAction::Create, name, 5, sb.write("src/" + name, "data" + std::to_string(i % 10)), dst / name));
  }
  const auto s = apply(plan_of(items));
  EXPECT_TRUE(s.success) << (s.errors.empty() ? "" : s.errors.front());
  // 41 is the folder plus 40 files.
  EXPECT_EQ(s.copied, 41U);
  EXPECT_GT(HeldCopy::written_meanwhile, 0) << "nothing else was copied while one copy was held";
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(read_text(dst / ("Docs/f" + std::to_string(1000 + i))), "data" + std::to_string(i % 10));
  }
  EXPECT_TRUE(leftovers(dst / "Docs").empty());
}

}  // namespace
}  // namespace vellum
