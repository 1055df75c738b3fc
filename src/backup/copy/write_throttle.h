#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "backup/cancel_flag.h"

namespace vellum {

// The write rate a run may not exceed (the setting maxWriteMBps), shared
// by every thread of the run that writes: each write is paid for as it is
// made, and the writer waits until the rate allows it. A short burst is
// let through, so that small files do not wait one by one.
class WriteThrottle {
 public:
  // 1 MB is 1,000,000 bytes.
  explicit WriteThrottle(std::uint32_t megabytes_per_second);
  WriteThrottle(const WriteThrottle&) = delete;
  WriteThrottle& operator=(const WriteThrottle&) = delete;

  // Counts `bytes` written and waits as long as the rate needs; false when
  // the run was cancelled meanwhile (the wait ends then at once).
  [[nodiscard]] bool paid(std::uint64_t bytes, const CancelFlag& cancel);

 private:
  using Clock = std::chrono::steady_clock;
  const double bytes_per_second_;
  std::mutex mutex_;
  // When the bytes paid so far are due at the rate.
  Clock::time_point due_ = Clock::now();
};

}  // namespace vellum
