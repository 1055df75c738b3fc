/*
 * Condenses a stored run log into one line for `logs`: the header before the first blank line
 * gives the time and the task, and the JSON after it gives the outcome, read as a backup run
 * summary first and as a restore summary otherwise. Times go through as_rfc3339 so the header's
 * spaced offset parses, then print in local time.
 */
#include "cli/log_lines.h"

#include "cli/messages.h"
#include "cli/run_view.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "store/codec.h"
#include "store/time_text.h"

namespace vellum::cli {

namespace {

constexpr std::string_view kTimeLine = cli_messages::kLogTimeLine;
constexpr std::string_view kTaskLine = cli_messages::kLogTaskLine;

// The header's time puts a space before its offset; RFC 3339 does not.
std::string as_rfc3339(std::string_view stamp) {
  std::string text(stamp);
  // A text ending in "… +08:00" loses the space before the sign; needing more than 7 characters
  // keeps sign - 1 inside the text.
  if (text.size() > 7) {
    const std::size_t sign = text.size() - 6;
    if (text[sign - 1] == ' ' && (text[sign] == '+' || text[sign] == '-')) text.erase(sign - 1, 1);
  }
  return text;
}

std::string restore_word(const RestoreSummary& s) {
  // Cancelled wins over failure, and failure over conflicts.
  if (s.cancelled) return "cancelled";
  if (!s.success) return "failed";
  return s.conflicts > 0 ? "conflicts" : "success";
}

}  // namespace

std::string local_time_text(std::string_view stamp) {
  const auto seconds = parse_rfc3339_seconds(as_rfc3339(stamp));
  // A stamp that does not parse is returned exactly as it came.
  if (!seconds) return std::string(stamp);
  return format_local(platform::to_local(platform::WallTime{*seconds, 0}), "%Y-%m-%d %H:%M:%S");
}

std::string log_line(std::string_view path, std::string_view content) {
  std::string time;
  std::string task;
  std::string outcome;
  const std::size_t split = content.find("\n\n");
  std::string_view header = content.substr(0, split);
  // Walks the header line by line: a later time line replaces an earlier one, while only the first
  // task line counts.
  while (!header.empty()) {
    const std::size_t end = header.find('\n');
    const std::string_view line = header.substr(0, end);
    if (line.starts_with(kTimeLine)) time = local_time_text(line.substr(kTimeLine.size()));
    if (line.starts_with(kTaskLine) && task.empty()) task = line.substr(kTaskLine.size());
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
  }
  if (split != std::string_view::npos) {
    // Without a blank line the whole content is header and no outcome is read.
    if (auto json = parse_json(content.substr(split + 2))) {
      if (auto run = task_summary_from_json(*json)) {
        outcome = outcome_word(*run);
      } else if (auto restore = restore_summary_from_json(*json)) {
        outcome = "restore " + restore_word(*restore);
      }
    }
  }
  std::string out;
  // Empty parts are skipped, so a log still being written, without its JSON, lists only its time,
  // task and file name.
  for (const std::string& part : {time, task, outcome, std::string(platform::last_name(path))}) {
    if (part.empty()) continue;
    out += (out.empty() ? "" : "  ") + part;
  }
  return out;
}

}  // namespace vellum::cli
