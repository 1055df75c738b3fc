/*
 * Writes, extends, lists, reads and prunes the run logs in one logs folder. write_run_log creates
 * the folder and removes logs older than kLogRetentionSeconds. It then writes a new file named by
 * local time, a reduced task name and a random UUID, holding a header, one line per note and the
 * JSON text. append_run_log works through read_log, so it can extend only a log that read_log
 * accepts, and it replaces the file atomically. read_log accepts only an absolute path naming a
 * .log file directly in logs_dir, and returns its text only when it is valid UTF-8.
 */
#include "store/run_log.h"

#include <algorithm>

#include "platform/file_copy.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "store/time_text.h"
#include "text/sys_error_text.h"
#include "text/utf8.h"

namespace vellum {

namespace fs = std::filesystem;

namespace {

// Compares seconds first and looks at nanos only on a tie.
bool earlier(platform::WallTime a, platform::WallTime b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanos < b.nanos);
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// For example, a name of two Chinese characters, a space and "v2" becomes "___v2": each character
// and the space become one "_", and the ASCII letters and digits stay.
std::string log_name_part(std::string_view task_name) {
  // Replace per character, not per byte: a Chinese character is one "_".
  const std::string text = lossy_text(task_name);
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c)) {
      out.push_back(ch);
    } else if ((c & 0xC0) != 0x80) {
      out.push_back('_');
    }
  }
  return out;
}

// "a.log" passes. ".log" (dot at 0), "a.", "a.log.bak" and "a.LOG" do not, because the test is
// case-sensitive.
bool has_log_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "log";
}

void remove_expired_logs(const fs::path& logs_dir, platform::WallTime now) {
  auto names = platform::list_dir_names(logs_dir);
  if (!names) return;
  // A log counts as expired only when it was modified strictly before now minus
  // kLogRetentionSeconds.
  const platform::WallTime cutoff{now.seconds - kLogRetentionSeconds, now.nanos};
  for (const auto& name : *names) {
    if (!has_log_extension(name)) continue;
    const fs::path path = logs_dir / platform::path_of_text(name);
    // Links are not followed. An entry whose time cannot be read is kept, and a failed removal is
    // ignored, as is a folder that cannot be listed.
    auto modified = platform::modified_time_no_follow(path);
    if (modified && earlier(*modified, cutoff)) (void)platform::remove_file(path);
  }
}

Result<fs::path> write_run_log(const fs::path& logs_dir, std::string_view json_text, std::string_view task_name,
                               const std::vector<std::string>& notes) {
  if (auto st = platform::create_directories(logs_dir); !st) return fail(error_text(st.error()));
  remove_expired_logs(logs_dir, platform::now_wall());

  const auto name_time = platform::to_local(platform::now_wall());
  // The stamp has the form YYYYmmdd_HHMMSS_ and is 16 bytes, and it leads the name so that
  // list_logs's descending sort puts newer logs first.
  const std::string stamp = format_local(name_time, "%Y%m%d_%H%M%S") + "_";
  // The random part keeps two logs of the same task from the same second apart.
  const std::string tail = "_" + platform::uuid_v4() + ".log";
  std::string name_part = log_name_part(task_name);
  // A long task name must not make the name too long for the file system;
  // the name part is plain ASCII, so any cut is a character boundary.
  if (stamp.size() + name_part.size() + tail.size() > kMaxFileNameBytes) {
    // The name part gets kMaxFileNameBytes minus the stamp and tail sizes; the stamp and the tail
    // are never cut.
    name_part.resize(kMaxFileNameBytes - stamp.size() - tail.size());
  }
  fs::path path = logs_dir / platform::path_of_text(stamp + name_part + tail);
  std::string content = store_messages::kLogTitleAndTime;
  // A second clock reading, so the header time can trail the stamp in the file name slightly.
  content += log_header_time(platform::to_local(platform::now_wall()));
  content += store_messages::kLogTaskLine;
  content += task_name;
  content += "\n";
  for (const auto& note : notes) {
    // One line each: a line break inside would end the header early.
    for (const char c : note) content.push_back(c == '\n' || c == '\r' ? ' ' : c);
    content += "\n";
  }
  // A blank line separates the header and notes from the JSON text.
  content += "\n";
  content += json_text;
  content += "\n";
  if (auto st = platform::write_file(path, content); !st) {
    // A half-written log would be listed as if it told the whole story.
    (void)platform::remove_file_if_present(path);
    return fail(error_text(st.error()));
  }
  return path;
}

Status append_run_log(const fs::path& logs_dir, std::string_view path, std::string_view json_text) {
  // Reading first applies all of read_log's path checks and error mapping before anything is
  // written.
  auto content = read_log(logs_dir, path);
  if (!content) return fail(content.error());
  std::string next = std::move(*content);
  next += store_messages::kLogSectionTime;
  next += log_header_time(platform::to_local(platform::now_wall()));
  next += "\n\n";
  next += json_text;
  next += "\n";
  // read_log took the path only as a name directly in logs_dir.
  const std::string normal = platform::normalize_lexical(path);
  // The file written is rebuilt from logs_dir and the final name alone, the same file read_log
  // opened.
  const fs::path target = logs_dir / platform::path_of_text(normal.substr(platform::last_separator(normal) + 1));
  // An atomic replace, so a failed write leaves the previous log whole.
  if (auto st = platform::write_file_atomic(target, next); !st) return fail(error_text(st.error()));
  return {};
}

Result<std::vector<std::string>> list_logs(const fs::path& logs_dir) {
  auto names = platform::list_dir_names(logs_dir);
  // Unlike remove_expired_logs, a folder that cannot be listed is reported as an error.
  if (!names) return fail(error_text(names.error()));
  std::vector<std::string> paths;
  for (const auto& name : *names) {
    if (has_log_extension(name))
      paths.push_back(lossy_text(platform::path_text(logs_dir / platform::path_of_text(name))));
  }
  // Descending byte order; with the time stamp leading each name, this puts newer logs first.
  std::sort(paths.begin(), paths.end(), std::greater<>());
  return paths;
}

Result<std::string> read_log(const fs::path& logs_dir, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(kPathHasNul);
  // The path comes from outside; only names list_logs could have answered are read.
  if (!platform::is_absolute_path(path)) return fail(kLogPathRefused);
  const std::string normal = platform::normalize_lexical(path);
  const auto slash = platform::last_separator(normal);
  if (slash == std::string::npos) return fail(kLogPathRefused);
  const auto root = platform::root_length(normal);
  // When the last separator lies inside the root, as in "/x.log", the folder keeps the whole root.
  // For "/var/logs/x.log", slash is 9 and root is 1, so folder is "/var/logs".
  const std::string folder = normal.substr(0, slash < root ? root : slash);
  const std::string name = normal.substr(slash + 1);
  // Both sides are normalised by the same function, so the comparison is between texts of the same
  // form.
  if (folder != platform::normalize_lexical(platform::path_text(logs_dir)) || !has_log_extension(name)) {
    return fail(kLogPathRefused);
  }
  auto text = platform::read_regular_file(logs_dir / platform::path_of_text(name));
  if (!text) {
    const auto reason = text.error().reason;
    // A link or a non-regular entry with a log name is refused like any other outside path, and
    // other system errors keep their own text.
    const bool refused = reason == platform::SysReason::IsLink || reason == platform::SysReason::NotRegular;
    return fail(refused ? std::string(kLogPathRefused) : error_text(text.error()));
  }
  // lossy_text changes only text that is not valid UTF-8, so any difference means invalid bytes.
  if (lossy_text(*text) != *text) return fail(kInvalidUtf8);
  return std::move(*text);
}

}  // namespace vellum
