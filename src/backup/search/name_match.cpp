#include "backup/search/name_match.h"

#include <cstdint>
#include <optional>

#include "backup/versions/versions.h"
#include "text/text_case.h"

namespace vellum {

namespace {

// The code point at `at` of valid UTF-8 (folded text is valid), moving `at` past it.
std::uint32_t next_char(std::string_view s, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  std::size_t len = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  if (at + len > s.size()) len = 1;
  std::uint32_t cp = len == 1 ? lead : lead & (0x3fU >> (len - 1));
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (byte(at + i) & 0x3fU);
  at += len;
  return cp;
}

// A bracket set at `at` (just past "["): whether `c` is in it; `at` moves
// past the "]". Nothing when the set has no "]": the "[" is then literal.
std::optional<bool> in_set(std::string_view p, std::size_t& at, std::uint32_t c) {
  std::size_t i = at;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  while (i < p.size() && (p[i] != ']' || first)) {
    first = false;
    const std::uint32_t lo = next_char(p, i);
    std::uint32_t hi = lo;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      hi = next_char(p, i);
    }
    if (lo <= c && c <= hi) found = true;
  }
  if (i >= p.size()) return std::nullopt;
  at = i + 1;
  return found != negate;
}

}  // namespace

FileQuery make_file_query(std::string_view text) {
  FileQuery q;
  q.folded = to_lower_full(text);
  q.glob = text.find_first_of("*?[") != std::string_view::npos;
  return q;
}

std::string folded_below_root(std::string_view index_path) {
  // Components to drop: the root, or the versions folder, root and stamp.
  std::size_t drop = 1;
  const std::string_view versions = kVersionsFolder;
  if (index_path.size() > versions.size() && index_path.starts_with(versions) && index_path[versions.size()] == '/') {
    drop = 3;
  }
  std::string_view rest = index_path;
  for (std::size_t i = 0; i < drop; ++i) {
    const auto slash = rest.find('/');
    // A single file's backup: the root is the file and is its own path.
    if (slash == std::string_view::npos) return to_lower_full(rest);
    rest.remove_prefix(slash + 1);
  }
  return to_lower_full(rest);
}

bool query_matches(const FileQuery& query, std::string_view folded_below) {
  return query_matches(query.folded, query.glob, folded_below);
}

bool query_matches(std::string_view folded_query, bool glob, std::string_view folded_below) {
  if (folded_query.empty()) return false;
  if (!glob) return folded_below.find(folded_query) != std::string_view::npos;
  const auto slash = folded_below.rfind('/');
  return glob_matches(folded_query, slash == std::string_view::npos ? folded_below : folded_below.substr(slash + 1));
}

bool glob_matches(std::string_view pattern, std::string_view name) {
  // Iterative, with one point to come back to after the last "*": linear
  // in practice and never exponential.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star_p = std::string_view::npos;
  std::size_t star_n = 0;
  while (n < name.size()) {
    bool advanced = false;
    if (p < pattern.size()) {
      if (pattern[p] == '*') {
        star_p = ++p;
        star_n = n;
        continue;
      }
      std::size_t np = p;
      std::size_t nn = n;
      const std::uint32_t c = next_char(name, nn);
      if (pattern[p] == '?') {
        np = p + 1;
        advanced = true;
      } else if (pattern[p] == '[') {
        std::size_t at = p + 1;
        if (auto hit = in_set(pattern, at, c)) {
          advanced = *hit;
          np = at;
        } else {
          advanced = c == '[';
          np = p + 1;
        }
      } else {
        advanced = next_char(pattern, np) == c;
      }
      if (advanced) {
        p = np;
        n = nn;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    // Let the last "*" take one more character and try again from there.
    p = star_p;
    next_char(name, star_n);
    n = star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace vellum
