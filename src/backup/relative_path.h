#pragma once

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

}  // namespace vellum
