#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_text.h"

namespace vellum {

// Paths relative to a folder: components joined by "/", "" for the folder itself.

// `a` and `b` joined; either may be "".
inline std::string rel_join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out.append(a).append("/").append(b);
  return out;
}

// The components joined.
inline std::string rel_join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out = rel_join(out, part);
  return out;
}

// Joins a folder path on the disk and a name or relative path with one
// separator. Relative paths keep '/' between names; a disk path takes this
// system's separator ("\\?\" paths on Windows take no other).
inline std::string join_path(std::string_view dir, std::string_view rel) {
  std::string out;
  out.reserve(dir.size() + 1 + rel.size());
  out.append(dir);
  if (out.empty() || !platform::is_path_separator(out.back())) out.push_back(platform::kPathSeparator);
  const auto start = out.size();
  out.append(rel);
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '/', platform::kPathSeparator);
  return out;
}

// The parent of a normalised absolute path; nothing for a root ("/", "D:\\").
inline std::optional<std::string> parent_path_text(std::string_view path) {
  const auto root = platform::root_length(path);
  if (path.size() <= root) return std::nullopt;
  const auto slash = platform::last_separator(path);
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(slash < root ? path.substr(0, root) : path.substr(0, slash));
}

}  // namespace vellum
