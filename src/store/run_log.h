#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "store/messages.h"
#include "text/result.h"

namespace vellum {

// Run logs: one plain-text file per finished task in the logs folder,
// kept for 30 days. No lock guards the folder; runs are exclusive, so only
// one writer exists at a time.

inline constexpr std::int64_t kLogRetentionSeconds = 2592000;
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Writes "<YYYYmmdd_HHMMSS>_<name>_<uuid>.log" with the header and the
// summary's JSON text, after removing expired logs. Answers the full path.
// The name part is cut so that the file name fits in 255 bytes; a log that
// cannot be written whole is removed again and the system's text answered.
// Each of `notes` is one more header line (the summary after the header
// stays plain JSON for whoever reads it back).
[[nodiscard]] Result<std::filesystem::path> write_run_log(const std::filesystem::path& logs_dir,
                                                          std::string_view json_text, std::string_view task_name,
                                                          const std::vector<std::string>& notes = {});

// Adds one more run to a log written by write_run_log: a line with the
// time, then the summary's JSON text. Only a log read_log would read is
// changed; it is rewritten whole, so a failure leaves it as it was.
[[nodiscard]] Status append_run_log(const std::filesystem::path& logs_dir, std::string_view path,
                                    std::string_view json_text);

// Deletes every "*.log" entry whose modification time is strictly earlier
// than now minus 30 days. Everything else stays; errors are ignored.
void remove_expired_logs(const std::filesystem::path& logs_dir, platform::WallTime now);

// The task name as it appears in a log file name: every byte-sequence
// character that is not an ASCII letter or digit becomes one "_".
std::string log_name_part(std::string_view task_name);

// True when the part after the last "." is exactly "log" and the name does
// not merely start with its only ".".
bool has_log_extension(std::string_view file_name);

// Full paths of the log files, newest first.
[[nodiscard]] Result<std::vector<std::string>> list_logs(const std::filesystem::path& logs_dir);

// The content of a log file named by list_logs. Only a regular file
// directly inside logs_dir with a ".log" name, and not a link, is read.
[[nodiscard]] Result<std::string> read_log(const std::filesystem::path& logs_dir, std::string_view path);

}  // namespace vellum
