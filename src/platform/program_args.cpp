#include "platform/program_args.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vellum::platform {

namespace {

void append_quoted(std::string& line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are plain unless a quote follows them: then each one is
    // doubled, and the quote itself escaped.
    if (c == '"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  // Those before the closing quote are doubled so that it stays a quote.
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string command_line_of(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      const std::string& name = argv[0];
      const bool quote = name.empty() || name.find_first_of(" \t") != std::string::npos;
      if (quote) line += '"';
      line += name;
      if (quote) line += '"';
      continue;
    }
    line += ' ';
    append_quoted(line, argv[i]);
  }
  return line;
}

}  // namespace vellum::platform
