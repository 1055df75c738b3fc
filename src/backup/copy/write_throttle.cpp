#include "backup/copy/write_throttle.h"

#include <algorithm>
#include <thread>

namespace vellum {

namespace {

constexpr auto kBurst = std::chrono::milliseconds(100);
// The longest single sleep, so that a cancel is seen soon.
constexpr auto kSlice = std::chrono::milliseconds(20);

}  // namespace

WriteThrottle::WriteThrottle(std::uint32_t megabytes_per_second)
    : bytes_per_second_(static_cast<double>(std::max<std::uint32_t>(megabytes_per_second, 1)) * 1e6) {}

bool WriteThrottle::paid(std::uint64_t bytes, const CancelFlag& cancel) {
  Clock::time_point until;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Time not used while nothing was written is not saved up beyond the burst.
    due_ = std::max(due_, Clock::now() - kBurst);
    due_ += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / bytes_per_second_));
    until = due_ - kBurst;
  }
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    if (cancel_requested(cancel)) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kSlice));
  }
  return !cancel_requested(cancel);
}

}  // namespace vellum
