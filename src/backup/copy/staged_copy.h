#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "backup/cancel_flag.h"
#include "backup/copy/write_throttle.h"
#include "backup/messages.h"
#include "backup/walk/folder_chain.h"
#include "platform/content_hash.h"
#include "platform/file_copy.h"
#include "platform/folder.h"
#include "platform/metadata.h"

namespace vellum {

// A copy is made into a temporary file beside its target and renamed over
// it only once complete: a crash leaves the old file or the new one at the
// name, never a part of either.

inline constexpr std::size_t kCopyChunkBytes = 262144;

struct CopyOutcome {
  enum class Kind { Copied, Cancelled, Failed };
  Kind kind = Kind::Copied;
  std::uint64_t bytes = 0;  // written, when Copied
  std::string error;        // "cancelled" or the failure's text
  // Failed because the source kept changing while it was copied.
  bool source_changed = false;
};

// The outcome of a copy that failed with this text.
CopyOutcome copy_failed(std::string error);

// A copy made into its temporary file and not yet renamed over its target.
struct StagedCopy {
  CopyOutcome outcome;  // Copied means `temp` holds every byte, with the source's time
  FolderRef folder;     // where `temp` lies, when Copied
  std::string temp;     // the temporary file's name
  // The content hash of the bytes copied, and the time the copy was given.
  platform::ContentHash hash;
  platform::WallTime modified;
  bool read_back = false;               // the copy was read back from the disk and matched
  std::uint64_t size = 0;               // the file's length, holes included
  platform::MetadataSkips skipped = 0;  // what the target did not take of the source's metadata
  // Removes the temporary file, if there is one.
  void discard() const;
};

// How files are copied.
struct CopyOptions {
  // Read the copy back from the disk, not the cache, and compare it.
  bool verify_after_copy = false;
  // The run's write rate limit; none when null.
  WriteThrottle* throttle = nullptr;
};

// Copies an opened source into a new temporary file in the target's folder,
// its holes kept, hashing the bytes on their way, then its owner, extended
// attributes and ACLs as far as the target takes them (see
// platform::copy_metadata). `replacing` says a file is expected at the
// target (room is then reserved first; see platform::reserve_space). A
// source that changed while it was read (length, modification or change
// time) is copied once more; a second change fails the copy with
// source_changed set. On failure or cancellation nothing is left behind.
// With `written`, each chunk written is added to it as it goes (a large
// file's progress).
StagedCopy stage_copy(platform::SourceFile src, const FolderRef& folder, const std::string& target_name,
                      const CancelFlag& cancel, bool replacing, const CopyOptions& options = {},
                      std::atomic<std::uint64_t>* written = nullptr);

// Renames a staged copy over its target, `target_name` in `folder`; the
// temporary file is removed when that fails. With `replaced`, the old file
// is let go of on its threads.
CopyOutcome commit_copy(const StagedCopy& staged, const platform::Folder& folder, const std::string& target_name,
                        platform::DeferredRelease* replaced);

}  // namespace vellum
