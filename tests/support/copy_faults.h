/*
 * Lets tests make the platform copy layer fail on cue. Faults holds what should go wrong in static
 * atomics. Faults::hook reads them at each fault point and answers 0 to proceed or an errno to
 * fail with. CopyFaultTest resets the fields and installs the hook before each case, and removes
 * the hook afterwards. The fields are shared by every case, so a case sets only what it needs
 * after SetUp.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "backup/cancel_flag.h"
#include "backup/layout/temp_name.h"
#include "platform/file_copy.h"
#include "support/sandbox.h"

namespace vellum::test {

namespace fs = std::filesystem;

// What the platform layer is told to do wrong, shared with the hook below.
struct Faults {
  // Counts every write chunk, whether it faults or not; fail_write_at, cancel_at_write and
  // shrink_at_write all use this 1-based count.
  static inline std::atomic<int> write_calls{0};
  static inline std::atomic<int> fail_write_at{0};  // 1-based chunk, 0 = never
  static inline std::atomic<int> write_errno{0};
  static inline std::atomic<int> cancel_at_write{0};  // sets `cancel` on this chunk
  static inline std::atomic<int> rename_errno{0};
  static inline std::atomic<int> remove_errno{0};
  static inline std::atomic<int> open_errno{0};
  static inline std::atomic<std::atomic<bool>*> cancel{nullptr};
  // Cuts this file to `shrink_to` bytes when chunk `shrink_at_write` is due.
  static inline std::atomic<const char*> shrink_path{nullptr};
  static inline std::atomic<int> shrink_at_write{0};
  static inline std::atomic<off_t> shrink_to{0};

  static int hook(platform::FaultPoint point, const fs::path& /*path*/) {
    switch (point) {
      case platform::FaultPoint::Write: {
        // Within one chunk the flag is raised first, then the file is cut, then the failure is
        // given, so all three can aim at the same chunk. With fail_write_at 3 and write_errno
        // ENOSPC, chunks 1 and 2 get 0 and chunk 3 gets ENOSPC.
        const int n = ++write_calls;
        if (n == cancel_at_write.load() && cancel.load() != nullptr) cancel.load()->store(true);
        if (n == shrink_at_write.load() && shrink_path.load() != nullptr) {
          std::error_code cut;
          fs::resize_file(shrink_path.load(), static_cast<std::uintmax_t>(shrink_to.load()), cut);
          // If the cut itself fails, the write fails with EIO, so the case does not go on with an
          // unchanged file.
          if (cut) return EIO;
        }
        return n == fail_write_at.load() ? write_errno.load() : 0;
      }
      case platform::FaultPoint::Rename:
        return rename_errno.load();
      case platform::FaultPoint::Remove:
        return remove_errno.load();
      case platform::FaultPoint::OpenSource:
        return open_errno.load();
      default:
        return 0;
    }
  }
  static void reset() {
    write_calls = 0;
    fail_write_at = 0;
    write_errno = 0;
    cancel_at_write = 0;
    rename_errno = 0;
    remove_errno = 0;
    open_errno = 0;
    cancel = nullptr;
    shrink_path = nullptr;
    shrink_at_write = 0;
    shrink_to = 0;
  }
};

// A case whose copies go through the fault hook, in a sandbox of its own.
class CopyFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting before the hook goes in means values left by an earlier case cannot fire on this
    // case's first call.
    Faults::reset();
    platform::set_fault_hook(&Faults::hook);
  }
  void TearDown() override { platform::set_fault_hook(nullptr); }

  // The temporary files left in a folder.
  static std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      const auto name = e.path().filename().string();
      if (name.ends_with(kTempSuffix)) out.push_back(name);
    }
    return out;
  }

  static std::string big_content(std::size_t bytes) {
    std::string s(bytes, '\0');
    // The bytes depend on position and are the same for a given size on every call, so a chunk
    // written in the wrong place shows as different content.
    for (std::size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
  }

  static CancelFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

  Sandbox sb;
};

}  // namespace vellum::test
