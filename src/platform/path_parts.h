#pragma once

#include <string_view>
#include <vector>

namespace vellum::platform {

// The names of a path below its root with "." dropped, ".." taking back the
// name before it (never past the root) and empty names from repeated
// separators dropped. With trim_dots_spaces, trailing dots and spaces are
// cut from each name, as Windows does when it tidies a path.
inline std::vector<std::string_view> tidy_components(std::string_view text, std::string_view separators,
                                                     bool trim_dots_spaces) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto next = text.find_first_of(separators, pos);
    const auto end = next == std::string_view::npos ? text.size() : next;
    auto part = text.substr(pos, end - pos);
    if (trim_dots_spaces && part != "." && part != "..") {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    }
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return parts;
}

}  // namespace vellum::platform
