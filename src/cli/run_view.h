#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "store/json.h"
#include "store/model.h"
#include "store/records.h"

namespace vellum::cli {

// The outcome a summary stands for, by the rule runs record on tasks; a
// summary that does not decode as one counts as failed.
LastResult outcome_of(const Json& summary);

// The word for a summary's outcome that the command line prints:
// "cancelled", else "success", "partial" or "failed".
const char* outcome_word(const TaskSummary& summary);

// Sizes and times as people read them: "1.5 MiB", "0:42", "1:02:03".
std::string format_bytes(std::uint64_t bytes);
std::string format_duration(std::uint64_t seconds);

// One task's progress in one line of at most `width` columns (0: no limit):
// name, bar, items, bytes, rate and time left.
std::string progress_line(const Json& progress, double elapsed_seconds, std::size_t width);

// One finished task: outcome, counts, bytes and time; errors on the lines
// after it.
std::string summary_lines(const Json& summary);

// What the user sees of a run. On a terminal one line per task that
// redraws in place ("\r" and padding, nothing else); elsewhere only the
// finished tasks, one line each, no control characters. Fed from the
// client's event thread; safe from any thread.
class RunView {
 public:
  RunView(std::FILE* out, bool terminal, int columns) : out_(out), terminal_(terminal), columns_(columns) {}
  void on_progress(const Json& progress);
  void on_summary(const Json& summary);

 private:
  void redraw(const std::string& line);

  std::FILE* out_;
  bool terminal_;
  int columns_;
  std::mutex mutex_;
  std::string task_id_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_draw_;
  std::size_t drawn_width_ = 0;
};

}  // namespace vellum::cli
