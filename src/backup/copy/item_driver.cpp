/*
 * Runs a plan's items one at a time, in plan order: deletions and folders without a source go
 * straight to their handlers, while other items take the work CopyAhead prepared for them and
 * either commit it or report it. After each item, ahead_.applied is told how many items are done.
 */
#include "backup/copy/item_driver.h"

#include "backup/copy/kept_metadata.h"

namespace vellum {

bool ItemDriver::copy_item(std::size_t index, const ItemJobs& jobs) {
  // The prepared item is taken before pass_over is asked, so that a passed-over item's staged
  // temporary file can still be discarded.
  PreparedItem prepared = ahead_.take(index);
  if (jobs.pass_over && jobs.pass_over(index)) {
    if (prepared.kind == PreparedItem::Kind::Staged) prepared.staged.discard();
    return true;
  }
  switch (prepared.kind) {
    case PreparedItem::Kind::Folder:
      jobs.prepared_folder(index, prepared);
      return true;
    case PreparedItem::Kind::Cancelled:
      return false;
    case PreparedItem::Kind::ParentFailed:
    case PreparedItem::Kind::Failed:
      jobs.copy_failed(index, prepared);
      return true;
    case PreparedItem::Kind::Staged:
      break;
  }
  // Copied ahead, but a cancel that came meanwhile still keeps it out.
  if (cancel_requested(cancel_)) {
    prepared.staged.discard();
    return false;
  }
  // Only a copy that put_copy reports in place is marked committed. A false answer still returns
  // true, so the run goes on.
  if (jobs.put_copy(index, prepared.staged)) ahead_.committed(index, prepared.staged);
  return true;
}

bool ItemDriver::run(const ItemJobs& jobs) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (cancel_requested(cancel_)) return false;
    const PlanItem& item = items_[i];
    const bool remove = item.action == PlanAction::Delete;
    // A deletion is metered as zero bytes.
    meter_.item(i, item.relative_path, remove ? 0 : bytes_to_copy_of(item));
    if (remove) {
      jobs.remove(i);
    } else if (!CopyAhead::prepares(item)) {
      jobs.make_folder(i);
    } else if (!copy_item(i, jobs)) {
      return false;
    }
    ahead_.applied(i + 1);
  }
  meter_.finish();
  return true;
}

}  // namespace vellum
