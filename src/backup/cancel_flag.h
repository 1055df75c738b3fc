#pragma once

#include <atomic>
#include <memory>

namespace vellum {

// The stop request of one run: set by cancel_backup on a command thread,
// polled by the run's worker between items and between copy chunks. A null
// flag never asks for a stop.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline bool cancel_requested(const CancelFlag& flag) {
  return flag != nullptr && flag->load(std::memory_order_acquire);
}

}  // namespace vellum
