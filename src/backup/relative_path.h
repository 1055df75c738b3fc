#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Joins a folder path and a name or relative path with one "/".
inline std::string join_path(std::string_view dir, std::string_view rel) {
  std::string out;
  out.reserve(dir.size() + 1 + rel.size());
  out.append(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

// The parent of a normalised absolute path; nothing for "/".
inline std::optional<std::string> parent_path_text(std::string_view path) {
  if (path.size() <= 1) return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

}  // namespace vellum
