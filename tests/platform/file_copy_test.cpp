/*
 * Checks that ChunkCopier copies sparse files keeping their holes. Each layout's source is built
 * by writing data ranges with pwrite and extending the file with ftruncate, then opened as a
 * SourceFile whose size and allocated bytes come from fstat. The copy is driven in steps of at
 * most 256 KiB until next returns 0, and the summed steps, data_bytes, size, content and
 * allocation of the copy are checked.
 */
#include "platform/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/sandbox.h"

namespace vellum::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1ULL << 20;

// Each data range is written at its offset; the rest up to size is left as holes.
struct Layout {
  const char* name;
  std::uint64_t size;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> data;  // offset, length
};

SourceFile open_source(const fs::path& p) {
  SourceFile src;
  src.file = FileHandle(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st{};
  EXPECT_EQ(::fstat(src.file.get(), &st), 0);
  src.size = static_cast<std::uint64_t>(st.st_size);
  // st_blocks counts 512-byte units, so this gives the bytes actually allocated.
  src.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  return src;
}

std::uint64_t allocated(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Holes are skipped on the target and the bytes still come out equal;
// chunks count holes too and never exceed what was asked for.
TEST(ChunkCopier, KeepsHolesAndTheBytes) {
  const std::vector<Layout> layouts = {
      {"hole, data, hole", 64 * kMiB, {{8 * kMiB, kMiB}}},
      {"data, hole, data", 32 * kMiB, {{0, kMiB}, {31 * kMiB, kMiB}}},
      {"only a hole", 16 * kMiB, {}},
      {"dense", 3 * kMiB, {{0, 3 * kMiB}}},
  };
  test::Sandbox box;
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const fs::path from = box.path(std::string(layout.name) + ".src");
    const fs::path to = box.path(std::string(layout.name) + ".dst");
    {
      FileHandle out(::open(from.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
      std::uint64_t data = 0;
      for (const auto& [at, len] : layout.data) {
        // Fill letter depends on bytes written so far: the second range of data, hole, data
        // follows 1048576 bytes, and 1048576 % 26 = 22 gives w.
        const std::string bytes(len, static_cast<char>('a' + data % 26));
        ASSERT_EQ(::pwrite(out.get(), bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(len));
        data += len;
      }
      // Extending to the full size leaves any trailing region as a hole.
      ASSERT_EQ(::ftruncate(out.get(), static_cast<off_t>(layout.size)), 0);
    }
    SourceFile src = open_source(from);
    FileHandle out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    ChunkCopier copier(src, out, to);
    std::uint64_t logical = 0;
    for (;;) {
      auto n = copier.next(256 * 1024);
      ASSERT_TRUE(n.has_value()) << n.error().text();
      ASSERT_LE(*n, 256U * 1024U);
      if (*n == 0) break;
      logical += *n;
    }
    ASSERT_TRUE(out.close().has_value());
    std::uint64_t data = 0;
    for (const auto& d : layout.data) data += d.second;
    EXPECT_EQ(logical, layout.size);
    // A sparse source counts only its data ranges, so hole, data, hole expects 1 MiB rather than
    // 64 MiB.
    EXPECT_EQ(copier.data_bytes(), src.sparse() ? data : layout.size);
    EXPECT_EQ(fs::file_size(to), layout.size);
    EXPECT_EQ(test::read_text(to), test::read_text(from));
    // 64 KiB of slack allows for block rounding on the copy.
    EXPECT_LE(allocated(to), allocated(from) + 64 * 1024);
  }
}

}  // namespace
}  // namespace vellum::platform
