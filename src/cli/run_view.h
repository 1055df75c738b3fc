#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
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
// name, bar, items, bytes, then the rate and time left, or, once nothing
// has moved for a while, "已 N 秒无进展：<path>".
std::string progress_line(const Json& progress, std::size_t width);

// What planning has seen: "<name>  planning… 1200 folders, 34000 files".
std::string plan_line(const Json& plan_progress, std::size_t width);

// How often a run's progress is written where it cannot be redrawn.
inline constexpr std::chrono::seconds kPlainLineEvery{5};

// One finished task: outcome, counts, bytes and time; errors on the lines
// after it.
std::string summary_lines(const Json& summary);

// What the user sees of a run. On a terminal one line per task that
// redraws in place ("\r" and padding, nothing else); elsewhere a line of
// progress every kPlainLineEvery and the finished tasks, no control
// characters. Fed from the client's event thread; safe from any thread.
class RunView {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  RunView(std::FILE* out, bool terminal, int columns, Clock clock = std::chrono::steady_clock::now)
      : out_(out), terminal_(terminal), columns_(columns), clock_(std::move(clock)) {}
  void on_progress(const Json& progress);
  void on_plan_progress(const Json& progress);
  void on_summary(const Json& summary);

 private:
  // Shows a line of the task `task_id`; `last` lines are drawn however soon.
  void show(const std::string& task_id, const std::string& line, bool last);
  void redraw(const std::string& line);

  std::FILE* out_;
  bool terminal_;
  int columns_;
  Clock clock_;
  std::mutex mutex_;
  std::string task_id_;
  std::chrono::steady_clock::time_point last_draw_;
  std::size_t drawn_width_ = 0;
};

}  // namespace vellum::cli
