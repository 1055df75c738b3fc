#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "backup/cancel_flag.h"
#include "backup/copy/staged_copy.h"
#include "backup/plan/plan.h"
#include "backup/walk/folder_chain.h"
#include "platform/content_hash.h"
#include "platform/file_copy.h"
#include "platform/folder.h"
#include "platform/metadata.h"

namespace vellum {

// What the preparing thread made of one file item.
struct PreparedItem {
  enum class Kind { Folder, ParentFailed, Staged, Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string error;  // ParentFailed: the whole message; Failed: the system's text; Folder: its metadata's failure
  StagedCopy staged;  // when Staged
  platform::MetadataCopied folder_metadata;  // when Folder
};

// The items the copy pipeline works through, in order, and the folders
// their relative paths hang from: a run's plan, or a restore's entries.
struct CopyJobs {
  PlanRoots roots;
  std::span<const PlanItem> items;
  // The target folder as checked (a task tied to its disk): reached through
  // this handle rather than its path, which may come to lead elsewhere.
  FolderRef target_root = nullptr;
  static CopyJobs of(const BackupPlan& plan) { return {plan.roots, plan.items}; }
};

// Prepares the file items of a plan on a thread of its own, a bounded
// distance ahead of the thread that applies the plan: opens each source,
// copies it into its temporary file and gives it its time. Renaming, and
// with it every file a user can see in the backup, stays with the applying
// thread and in plan order. A new folder is made here, as soon as the
// preparing thread reaches it, so that the files inside can be copied
// ahead at once (a tree of many small folders would otherwise stall both
// threads at each one); a cancelled run may thus leave a few empty folders
// it was about to fill. Deletions and the backup's root are waited for:
// nothing is prepared past them until they are applied. Sources and
// target folders are reached through chains of folder handles of the
// preparing thread's own (see FolderChain).
//
// An applying thread that would wait for its next file prepares one
// itself instead: the next one nobody has started, when only files lie
// between (a file of several chunks only when it is the very next). With
// small files the preparing is the slow side, and this puts both threads
// on it. Each item is claimed once, by whichever thread gets to it first.
class CopyAhead {
 public:
  // Opens the source of item `index` instead of the chain below the plan's
  // source root: a restore already holds the handle of every entry's folder.
  using SourceOpener = std::function<Result<platform::SourceFile>(std::size_t index)>;

  // `streamed`, when given, counts the bytes written of the files copied
  // in step (larger than kStreamedOver), as they are written.
  CopyAhead(CopyJobs jobs, const CancelFlag& cancel, SourceOpener opener = {}, CopyOptions options = {},
            std::atomic<std::uint64_t>* streamed = nullptr);
  CopyAhead(const CopyAhead&) = delete;
  CopyAhead& operator=(const CopyAhead&) = delete;
  // Stops the thread and removes every temporary file not taken.
  ~CopyAhead();

  // True for the items this class prepares: creations and updates with a source.
  static bool prepares(const PlanItem& item);
  // The prepared result of item `index` (which prepares() accepts); waits for it.
  PreparedItem take(std::size_t index);
  // The applying thread has finished the items before `count`.
  void applied(std::size_t count);
  // Item `index` is in place at its target: a later name of the same
  // source file may be made a hard link of it. Called before applied().
  // `staged` is what was put there.
  void committed(std::size_t index, const StagedCopy& staged);

 private:
  // The folder chains one thread prepares with.
  struct Chains {
    FolderChain sources;
    FolderChain targets;
  };

  void run() noexcept;
  PreparedItem prepare(std::size_t index, Chains& chains);
  Result<platform::SourceFile> open_source(std::string_view rel, FolderChain& sources);
  // For the applying thread waiting for item `index`: an item it may
  // prepare itself, now claimed, or nothing.
  std::optional<std::size_t> claim_to_help(std::size_t index);
  // A hard link of the copy of the item's leader, staged in `parent`; nothing when the target refuses one.
  std::optional<StagedCopy> stage_link(const PlanItem& item, const FolderRef& parent, Chains& chains,
                                       platform::MetadataSkips& skipped);
  // Prepared only once every earlier item is applied.
  static bool in_step(const PlanItem& item);

  const CopyJobs jobs_;
  CancelFlag cancel_;
  SourceOpener opener_;
  CopyOptions options_;
  std::atomic<std::uint64_t>* streamed_;
  Chains mine_;     // the preparing thread's
  Chains helping_;  // the applying thread's, for what it prepares itself
  // One flag per plan item: set by the thread that prepares it.
  std::unique_ptr<std::atomic<bool>[]> claimed_;
  // One flag per plan item: set once its copy is in place.
  std::unique_ptr<std::atomic<bool>[]> committed_;
  // What a committed item's copy holds, for the later names linked to it;
  // written before its committed_ flag is set.
  struct LeaderCopy {
    std::uint64_t size = 0;
    platform::WallTime modified;
    platform::ContentHash hash;
  };
  std::unique_ptr<LeaderCopy[]> leaders_;
  // The item the preparing thread works on now (a hint only).
  std::atomic<std::size_t> preparing_{SIZE_MAX};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::size_t, PreparedItem> ready_;
  // One past the last item the preparing thread has finished with; lets
  // take() wait for a file being prepared without sleeping.
  std::atomic<std::size_t> published_{0};
  std::size_t applied_ = 0;
  // Who sleeps for what, so that nobody is woken for nothing: the item
  // take() waits for and the item whose publishing wakes it, and the
  // applied count the preparing thread waits for.
  static constexpr std::size_t kNobody = SIZE_MAX;
  std::size_t taking_ = kNobody;
  std::size_t take_wake_at_ = kNobody;
  std::size_t wake_at_ = kNobody;
  bool stop_ = false;
  std::optional<std::string> broken_;  // the preparing thread died of this
  bool inline_ = false;                // no thread could be started: take() prepares
  std::thread thread_;
};

}  // namespace vellum
