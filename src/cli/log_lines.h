#pragma once

#include <string>
#include <string_view>

namespace vellum::cli {

// A stored time (RFC 3339, or a run log's "2026-12-13 23:15:00.123456700
// +08:00") as this machine's local time to the second:
// "2026-12-13 23:15:00". A text that is neither comes back unchanged.
std::string local_time_text(std::string_view stamp);

// One run log in one line, as `logs` lists it: local time, task, outcome
// ("restore …" for a restore) and the file name `log` takes. What a log
// still being written lacks is left out.
std::string log_line(std::string_view path, std::string_view content);

}  // namespace vellum::cli
