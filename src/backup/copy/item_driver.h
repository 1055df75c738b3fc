#pragma once

#include <cstddef>
#include <functional>

#include "backup/cancel_flag.h"
#include "backup/copy/copy_ahead.h"
#include "backup/progress/progress_meter.h"

namespace vellum {

// What the caller does with each item, in order, on the driving thread.
// Every handler but `pass_over` must be set.
struct ItemJobs {
  // An item the pipeline does not copy: a folder to make (no source).
  std::function<void(std::size_t)> make_folder;
  // A folder met at an item's source, already made with its metadata.
  std::function<void(std::size_t, PreparedItem&)> prepared_folder;
  // Puts a staged copy in its place; answers whether it is there now (a
  // later name of the same file may then be linked to it).
  std::function<bool(std::size_t, const StagedCopy&)> put_copy;
  // A copy that could not be staged: ParentFailed or Failed.
  std::function<void(std::size_t, PreparedItem&)> copy_failed;
  // A deletion.
  std::function<void(std::size_t)> remove;
  // A file item to leave out: what was staged for it is thrown away.
  std::function<bool(std::size_t)> pass_over;
};

// Carries a list of items out through the copy pipeline: files are copied
// ahead into temporary files by CopyAhead's thread, and each item is then
// handed, in order, to its job here. Both a run's plan and a restore go
// through it.
class ItemDriver {
 public:
  ItemDriver(CopyJobs jobs, const CancelFlag& cancel, CopyAhead::SourceOpener opener, CopyOptions options,
             ProgressMeter& meter)
      : items_(jobs.items),
        cancel_(cancel),
        meter_(meter),
        ahead_(std::move(jobs), cancel, std::move(opener), options, meter.streamed_bytes()) {}

  // Runs the items; answers false when a cancel stopped it short. The
  // meter is finished when every item was handled.
  bool run(const ItemJobs& jobs);

 private:
  // False when the run must stop.
  bool copy_item(std::size_t index, const ItemJobs& jobs);

  std::span<const PlanItem> items_;
  const CancelFlag& cancel_;
  ProgressMeter& meter_;
  // Last: it goes first, and the temporary files it still holds with it.
  CopyAhead ahead_;
};

}  // namespace vellum
