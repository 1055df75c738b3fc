#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file_copy.h"

namespace vellum::platform {

// The XXH3-128 digest of a file's content, big-endian as xxhsum prints it.
struct ContentHash {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const ContentHash&) const = default;
  [[nodiscard]] std::string hex() const;
};

// Hashes a stream of bytes as it goes by; a copy feeds it each chunk it
// writes (see ChunkObserver), so the bytes are read once for both.
class ContentHasher final : public ChunkObserver {
 public:
  ContentHasher();
  ~ContentHasher() override;
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  void bytes(const char* data, std::size_t size) override;
  // Starts over, as for a copy made a second time.
  void reset();
  [[nodiscard]] ContentHash digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A regular file's length, modification time and content hash, read by
// one descriptor so the three belong together.
struct HashedFile {
  std::uint64_t size = 0;
  WallTime modified;
  ContentHash hash;
};

// Reads a regular file of a folder through (no link followed) and hashes
// it, dropping its pages from the cache afterwards so a check of a whole
// backup does not push the user's working set out. Fails with the system's
// error (EIO, EACCES, ...), or SysReason::NotRegular for anything but a file.
// A symbolic link is answered as itself, never followed: its text's length,
// its own time and link_text_hash of its text (Linux; elsewhere it fails).
// `stop`, when given and set, ends the reading early with SysReason::Stopped.
[[nodiscard]] SysResult<HashedFile> hash_entry(NativeHandle folder_fd, const std::string& name,
                                               const std::atomic<bool>* stop = nullptr);

// The hash recorded for a symbolic link: its target text, behind a prefix
// no file's first bytes are taken for, so a link's row never passes for a
// file's with that text (or the reverse).
ContentHash link_text_hash(std::string_view target);

// Hashes an open file from its start.
[[nodiscard]] SysResult<ContentHash> hash_open_file(NativeHandle fd, const std::atomic<bool>* stop = nullptr);

// A 64-bit hash of a short text (XXH3), stable across machines and runs.
std::uint64_t hash64(std::string_view text);

// Flushes a freshly written file to the disk and drops it from the page
// cache, then hashes it as read back: the bytes the disk holds, not the
// ones still in memory.
[[nodiscard]] SysResult<ContentHash> read_back_hash(const FileHandle& file);

}  // namespace vellum::platform
