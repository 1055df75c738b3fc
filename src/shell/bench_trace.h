#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "app/ipc/events.h"

namespace vellum {

// Timing marks for bench/window_bench.sh, off unless VELLUM_BENCH_TRACE
// names a file. The benchmark needs to know when the page first asks for
// the configuration, when a click lands, when the page shows what, and how
// far the copying really is; none of that is visible from outside the
// window. Each mark is one line "<milliseconds since the epoch> <what>",
// appended at once so a benchmark can poll the file.
class BenchTrace {
 public:
  // The trace of this process, or null when tracing is off.
  static BenchTrace* get();

  // Safe from any thread.
  void mark(std::string_view what);
  // Hands the page a script that reports what it shows, and listens to it.
  void watch_page(WebKitUserContentManager* content);
  // Hears the core's progress: its counts as the copying reaches them.
  [[nodiscard]] std::shared_ptr<EventSink> core_watcher();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  explicit BenchTrace(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace vellum
