/*
 * Draws a backup run on the console: progress and planning events become one status line, and a
 * finished task's summary becomes a few plain lines. On a terminal, RunView rewrites that line in
 * place with a carriage return, limits it to ten draws a second and cuts it to the terminal's
 * width; elsewhere it writes a whole line at most once per kPlainLineEvery. show and on_summary
 * hold the same mutex, and on_summary resets the drawn width and the task so the next task starts
 * fresh.
 */
#include "cli/run_view.h"

#include <algorithm>
#include <cmath>

#include "app/commands/run_commands.h"
#include "cli/messages.h"
#include "store/codec.h"
#include "text/size_text.h"

namespace vellum::cli {

namespace {

// Columns a text takes on a terminal: CJK characters take two.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Reads the text as UTF-8: the lead byte gives the sequence length, 3- and 4-byte characters
    // count as two columns and the rest as one, so "ab" followed by one CJK character is 4
    // columns.
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    width += len >= 3 ? 2 : 1;
    i += len;
  }
  return width;
}

// Cuts a text to `width` columns without splitting a character.
std::string fit(std::string text, std::size_t width) {
  // Width 0 means no limit, which is what callers pass when not drawing on a terminal.
  if (width == 0 || display_width(text) <= width) return text;
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::size_t w = len >= 3 ? 2 : 1;
    // Width 5 over "ab" and two CJK characters stops after the first CJK character at 4 columns,
    // since the next would make 6.
    if (used + w > width) break;
    used += w;
    i += len;
  }
  text.resize(i);
  return text;
}

std::uint64_t number(const Json& j, const char* key) {
  const auto it = j.find(key);
  // Absent, negative or non-integer fields read as 0, so a partial event still draws.
  return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::string text(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

LastResult outcome_of(const Json& s) {
  auto summary = task_summary_from_json(s);
  // A summary that does not decode counts as a failed run.
  return summary ? last_result_of(*summary) : LastResult::Failed;
}

const char* outcome_word(const TaskSummary& summary) {
  // Cancelled is reported before whatever the counts would say.
  return summary.cancelled ? "cancelled" : to_text(last_result_of(summary));
}

std::string format_bytes(std::uint64_t bytes) { return format_size(bytes, SizeStyle::Terse); }

std::string format_duration(std::uint64_t seconds) {
  char buf[32];
  // 3725 seconds gives "1:02:05" and 65 gives "1:05"; without hours the minutes are not padded.
  const auto h = seconds / 3600;
  const auto m = seconds / 60 % 60;
  const auto s = seconds % 60;
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
  } else {
    std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(s));
  }
  return buf;
}

std::string progress_line(const Json& p, std::size_t width) {
  const std::string name = text(p, "taskName");
  // Any phase other than "applying" shows only the task name and the planning text.
  if (text(p, "phase") != "applying") return fit(name + "  planning…", width);
  const auto done = number(p, "done");
  const auto total = number(p, "total");
  const auto bytes_done = number(p, "bytesDone");
  const auto bytes_total = number(p, "bytesTotal");
  // Bytes tell the time better than items: one large file is most of a run.
  const double share = bytes_total > 0 ? static_cast<double>(bytes_done) / static_cast<double>(bytes_total)
                       : total > 0     ? static_cast<double>(done) / static_cast<double>(total)
                                       : 1.0;
  // When neither total is known the bar shows full.
  constexpr int kBar = 20;
  // 3 of 8 bytes is 0.375, times 20 is 7.5, rounded to 8 filled and 12 empty; the clamp keeps done
  // above total from overflowing the bar.
  const int filled = std::clamp(static_cast<int>(std::lround(share * kBar)), 0, kBar);
  std::string line = name + "  [" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kBar - filled), '-') + "]  " + std::to_string(done) + "/" +
                     std::to_string(total) + " items  " + format_bytes(bytes_done) + "/" + format_bytes(bytes_total);
  if (const auto stalled = p.find("stalledMs"); stalled != p.end() && stalled->is_number_integer()) {
    // A stall report replaces rate and ETA, and its milliseconds become whole seconds rounded
    // down.
    line += cli_messages::stalled_text(stalled->get<std::int64_t>() / 1000, text(p, "currentPath"));
    return fit(line, width);
  }
  if (const auto rate = number(p, "bytesPerSecond"); rate > 0) line += "  " + format_bytes(rate) + "/s";
  if (const auto eta = p.find("etaMs"); eta != p.end() && eta->is_number_integer()) {
    // The ETA rounds up to whole seconds, so 1001 ms shows as 2 seconds left.
    line += "  " + format_duration((eta->get<std::uint64_t>() + 999) / 1000) + " left";
  }
  return fit(line, width);
}

std::string plan_line(const Json& p, std::size_t width) {
  return fit(text(p, "taskName") + "  planning… " + std::to_string(number(p, "folders")) + " folders, " +
                 std::to_string(number(p, "files")) + " files",
             width);
}

std::string summary_lines(const Json& s) {
  const auto skipped = number(s, "skipped");
  const auto failed = number(s, "failed");
  auto decoded = task_summary_from_json(s);
  // An undecodable summary prints as failed, while its counts still print as read.
  const char* outcome = decoded ? outcome_word(*decoded) : to_text(LastResult::Failed);
  std::string out = text(s, "taskName") + ": " + outcome + ", " + std::to_string(number(s, "copied")) + " copied, " +
                    std::to_string(number(s, "updated")) + " updated, " + std::to_string(number(s, "deleted")) +
                    " deleted, " + std::to_string(skipped) + " skipped, " + std::to_string(failed) + " failed, " +
                    format_bytes(number(s, "bytesCopied")) + " in " +
                    format_duration((number(s, "durationMs") + 500) / 1000) + "\n";
  if (const auto removed = number(s, "versionsRemoved"); removed > 0) {
    out += "  " + std::to_string(removed) + " old version folder(s) removed to make room (" +
           format_bytes(number(s, "versionsRemovedBytes")) + ")\n";
  }
  if (const auto it = s.find("errors"); it != s.end() && it->is_array()) {
    // Only string entries of an errors array are printed; any other entry is skipped.
    for (const auto& e : *it) {
      if (e.is_string()) out += "  " + e.get<std::string>() + "\n";
    }
  }
  return out;
}

void RunView::redraw(const std::string& line) {
  const std::size_t width = display_width(line);
  // Padding clears what a longer earlier line left on the screen.
  std::string out = "\r" + line + std::string(drawn_width_ > width ? drawn_width_ - width : 0, ' ');
  std::fputs(out.c_str(), out_);
  std::fflush(out_);
  drawn_width_ = width;
}

void RunView::show(const std::string& task_id, const std::string& line, bool last) {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto now = clock_();
  // A new task id restarts the timing; on a terminal the zero time point makes its first line draw
  // at once.
  if (task_id != task_id_) {
    task_id_ = task_id;
    // Elsewhere than on a terminal, a run shorter than a line's period shows its summary alone.
    last_draw_ = terminal_ ? std::chrono::steady_clock::time_point{} : now;
  }
  if (!terminal_) {
    // Off a terminal `last` is ignored: lines are only spaced in time, and the summary reports the
    // end.
    if (now - last_draw_ < kPlainLineEvery) return;
    last_draw_ = now;
    std::fputs((line + "\n").c_str(), out_);
    std::fflush(out_);
    return;
  }
  // Ten frames a second are plenty; thousands of small files would
  // otherwise spend their time on the terminal.
  if (!last && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  redraw(line);
}

void RunView::on_progress(const Json& progress) {
  // One column short: writing the last column makes some terminals wrap.
  const std::size_t width = terminal_ && columns_ > 1 ? static_cast<std::size_t>(columns_ - 1) : 0;
  // A done count equal to total forces a draw past the throttle so the final state shows; 0 of 0
  // also counts as last.
  const bool last = number(progress, "done") == number(progress, "total");
  show(text(progress, "taskId"), progress_line(progress, width), last);
}

void RunView::on_plan_progress(const Json& progress) {
  const std::size_t width = terminal_ && columns_ > 1 ? static_cast<std::size_t>(columns_ - 1) : 0;
  // Plan lines are never forced past the throttle.
  show(text(progress, "taskId"), plan_line(progress, width), false);
}

void RunView::on_summary(const Json& summary) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The progress line is blanked with spaces first, then the leading carriage return sends the
  // summary back to the line's start.
  if (terminal_ && drawn_width_ > 0) redraw("");
  std::string lines = summary_lines(summary);
  if (terminal_) lines.insert(0, "\r");
  std::fputs(lines.c_str(), out_);
  std::fflush(out_);
  // Zero width and an empty task id make the next progress line draw without padding and start a
  // new task's timing.
  drawn_width_ = 0;
  task_id_.clear();
}

}  // namespace vellum::cli
