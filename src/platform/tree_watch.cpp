/*
 * Moving hands over the watch; the source's handle becomes -1, which both destructors take as
 * nothing to release.
 */
#include "platform/tree_watch.h"

#include <utility>

namespace vellum::platform {

TreeWatch::TreeWatch(TreeWatch&& other) noexcept
    : root_(std::move(other.root_)),
      handle_(other.handle_),
      paths_(std::move(other.paths_)),
      pending_(std::move(other.pending_)) {
  other.handle_ = -1;
}

}  // namespace vellum::platform
