#include "backup/copy/staged_copy.h"

#include <expected>
#include <utility>

#include "backup/layout/temp_name.h"
#include "platform/random.h"
#include "text/sys_error_text.h"
#include "text/utf8.h"

namespace vellum {

namespace {

// Small replacements are where reserving pays (see reserve_space); large
// files gain nothing from it and may be cloned rather than written.
constexpr std::uint64_t kReserveUpTo = 8u << 20;

}  // namespace

CopyOutcome copy_failed(std::string error) { return {CopyOutcome::Kind::Failed, 0, std::move(error)}; }

void StagedCopy::discard() const {
  if (folder) folder->remove_file_quietly(temp);
}

namespace {

// What one pass moved: the file's length as read, holes included, and the
// bytes actually written.
struct PassBytes {
  std::uint64_t logical = 0;
  std::uint64_t data = 0;
};

// One pass over the source into the temporary file, each chunk seen by the
// hasher; answers the bytes moved or how the pass ended otherwise.
std::expected<PassBytes, CopyOutcome> copy_pass(const platform::SourceFile& src, const platform::FileHandle& out,
                                                const std::string& temp, const CancelFlag& cancel,
                                                platform::ContentHasher& hasher, std::atomic<std::uint64_t>* written,
                                                WriteThrottle* throttle) {
  PassBytes moved;
  platform::ChunkCopier copier(src, out, temp);
  copier.observe(&hasher);
  for (;;) {
    if (cancel_requested(cancel)) return std::unexpected(CopyOutcome{CopyOutcome::Kind::Cancelled, 0, "cancelled"});
    auto n = copier.next(kCopyChunkBytes);
    if (!n) return std::unexpected(copy_failed(error_text(n.error())));
    if (*n == 0) return moved;
    moved.logical += *n;
    // Progress counts what is written, as the plan's byte count does: a hole is no work.
    const std::uint64_t data = copier.data_bytes();
    if (written != nullptr) written->fetch_add(data - moved.data, std::memory_order_relaxed);
    if (throttle != nullptr && !throttle->paid(data - moved.data, cancel)) {
      return std::unexpected(CopyOutcome{CopyOutcome::Kind::Cancelled, 0, "cancelled"});
    }
    moved.data = data;
  }
}

}  // namespace

StagedCopy stage_copy(platform::SourceFile src, const FolderRef& folder, const std::string& target_name,
                      const CancelFlag& cancel, bool replacing, const CopyOptions& options,
                      std::atomic<std::uint64_t>* written) {
  std::string name_text = lossy_text(target_name);
  if (name_text.empty()) name_text = "file";
  StagedCopy staged{{}, folder, temp_file_name(name_text, platform::uuid_v4()), {}, {}, false};
  // The copy is never more open than its source: a private file stays private in the backup.
  auto out = folder->create_new_file(staged.temp, src.mode);
  if (!out) return {copy_failed(error_text(out.error())), {}, {}, {}, {}, false};

  const auto abandon = [&](CopyOutcome outcome) {
    (void)out->close();
    staged.discard();
    return StagedCopy{std::move(outcome), {}, {}, {}, {}, false};
  };
  // A file with holes is not given room for them.
  const bool reserved = replacing && src.size <= kReserveUpTo && !src.sparse();
  if (reserved) platform::reserve_space(*out, src.size);
  platform::ContentHasher hasher;
  std::uint64_t total = 0;
  std::uint64_t data_total = 0;
  // A source written to while it is read gives a copy that is neither its
  // old nor its new content: it is copied once more, and left out of this
  // run when that copy is torn too.
  constexpr int kPasses = 2;
  for (int pass = 1;; ++pass) {
    auto copied = copy_pass(src, *out, staged.temp, cancel, hasher, written, options.throttle);
    if (!copied) return abandon(std::move(copied.error()));
    total = copied->logical;
    data_total = copied->data;
    auto same = platform::source_unchanged(src);
    if (!same) return abandon(copy_failed(error_text(same.error())));
    if (*same) break;
    if (pass == kPasses) {
      CopyOutcome changed = copy_failed("source changed while it was copied");
      changed.source_changed = true;
      return abandon(std::move(changed));
    }
    // What the file is now is the next pass's starting point.
    if (auto restarted = platform::restart_copy(src, *out); !restarted)
      return abandon(copy_failed(error_text(restarted.error())));
    hasher.reset();
  }
  if (reserved && total < src.size) {
    // The source shrank while it was read: hand back the room not used.
    if (auto cut = platform::truncate_file(*out, total); !cut) return abandon(copy_failed(error_text(cut.error())));
  }
  staged.hash = hasher.digest();
  staged.modified = src.modified;
  if (options.verify_after_copy) {
    auto back = platform::read_back_hash(*out);
    if (!back) return abandon(copy_failed(error_text(back.error())));
    if (*back != staged.hash) return abandon(copy_failed(kWriteCheckFailedText));
    staged.read_back = true;
  }
  auto kept = platform::copy_metadata(src.file.get(), out->get(), src.owner, src.group, false);
  if (!kept) return abandon(copy_failed(error_text(kept.error())));
  staged.skipped = kept->skipped;
  platform::copy_modification_time(src, *out);
  if (auto closed = out->close(); !closed) return abandon(copy_failed(error_text(closed.error())));
  (void)src.file.close();
  staged.size = total;
  staged.outcome = {CopyOutcome::Kind::Copied, data_total, {}};
  return staged;
}

CopyOutcome commit_copy(const StagedCopy& staged, const platform::Folder& folder, const std::string& target_name,
                        platform::DeferredRelease* replaced) {
  platform::FileHandle old = replaced != nullptr ? folder.hold_existing(target_name) : platform::FileHandle();
  if (auto moved = platform::rename_entry(*staged.folder, staged.temp, folder, target_name); !moved) {
    staged.discard();
    return copy_failed(error_text(moved.error()));
  }
  if (replaced != nullptr) replaced->release(std::move(old));
  return staged.outcome;
}

}  // namespace vellum
