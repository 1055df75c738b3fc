/*
 * Tests relative paths against exclude patterns. The matcher sorts each non-empty pattern once
 * into a plain rule, compared with every component, or a wildcard rule split at its stars.
 * rule_for tries plain rules first, then wildcards against the last name, then against the whole
 * path. Each wildcard test ends in pieces_match, which anchors the first and last piece and finds
 * the middle ones in order.
 */
#include "backup/walk/exclude.h"

#include <algorithm>
#include <optional>

#include "text/text_case.h"

namespace vellum {

namespace {

std::string slashes_forward(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Splits at every star, so n stars give n+1 pieces and empty ones are kept: "*.tmp" gives {"",
// ".tmp"}, and "a**b" gives {"a", "", "b"}.
std::vector<std::string> split_at_stars(std::string_view lowered_pattern) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto star = lowered_pattern.find('*', start);
    if (star == std::string_view::npos) {
      pieces.emplace_back(lowered_pattern.substr(start));
      return pieces;
    }
    pieces.emplace_back(lowered_pattern.substr(start, star - start));
    start = star + 1;
  }
}

// The pieces occupy parts of the text that do not overlap, in pattern order;
// the first anchors at the start and the last at the end.
bool pieces_match(std::string_view text, const std::vector<std::string>& pieces) {
  // A pattern without a star must equal the whole text.
  if (pieces.size() == 1) return text == pieces.front();
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  // The two anchors may not overlap: "ab" is too short for "ab*b", whose pieces are {"ab", "b"}.
  if (text.size() < first.size() + last.size()) return false;
  if (!text.starts_with(first) || !text.ends_with(last)) return false;
  std::size_t pos = first.size();
  const std::size_t area_end = text.size() - last.size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece.empty()) continue;
    // Middle pieces are searched only between the anchors, each one after the last. For "a*b*c",
    // "abc" finds "b" at 1 and passes, while "ac" leaves only the area "a" and fails. Empty
    // pieces, from "**", are skipped.
    const auto found = text.substr(0, area_end).find(piece, pos);
    if (found == std::string_view::npos) return false;
    pos = found + piece.size();
  }
  return true;
}

// Compares each "/"-separated component with ASCII case ignored, so "a/b/c" matches "B". An empty
// path gives one empty component, which no stored pattern equals because empty patterns are
// dropped.
bool any_component_equals(std::string_view path, std::string_view pattern) {
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (ascii_iequals(path.substr(start, end - start), pattern)) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

std::vector<std::string> effective_excludes(const BackupTask& task, const std::vector<std::string>& global_excludes) {
  // Answers a copy of one list whole. Only an empty task list falls back to the global one.
  return task.excludes.empty() ? global_excludes : task.excludes;
}

bool wildcard_match(std::string_view text, std::string_view pattern) {
  return pieces_match(to_lower_full(text), split_at_stars(to_lower_full(pattern)));
}

ExcludeMatcher::ExcludeMatcher(const std::vector<std::string>& patterns) {
  // rule counts every pattern, empty ones included, so it stays the pattern's place in the
  // caller's list.
  for (std::size_t rule = 0; rule < patterns.size(); ++rule) {
    const std::string& raw = patterns[rule];
    if (raw.empty()) continue;
    std::string pattern = slashes_forward(raw);
    if (pattern.find('*') != std::string::npos) {
      wildcards_.push_back(Wildcard{split_at_stars(to_lower_full(pattern)), rule});
    } else if (pattern.find('/') == std::string::npos) {
      // A plain pattern with "/" can never equal one component: it matches nothing.
      plain_.push_back(Plain{std::move(pattern), rule});
    }
  }
}

std::optional<std::size_t> ExcludeMatcher::rule_for(std::string_view relative_path) const {
  if (empty()) return std::nullopt;
  std::optional<std::string> forward;
  if (relative_path.find('\\') != std::string_view::npos) {
    forward = slashes_forward(relative_path);
    relative_path = *forward;
  }
  const auto last_slash = relative_path.rfind('/');
  const std::string_view name =
      last_slash == std::string_view::npos ? relative_path : relative_path.substr(last_slash + 1);
  // Every component, the name included, is tested by the component rule.
  for (const auto& plain : plain_) {
    if (any_component_equals(relative_path, plain.pattern)) return plain.rule;
  }
  // Wildcards are tried on the name first, so "*.log" leaves out "logs/a.log".
  if (wildcards_.empty()) return std::nullopt;
  const std::string lowered_name = to_lower_full(name);
  for (const auto& wildcard : wildcards_) {
    if (pieces_match(lowered_name, wildcard.pieces)) return wildcard.rule;
  }
  if (last_slash == std::string_view::npos) return std::nullopt;
  const std::string lowered_path = to_lower_full(relative_path);
  for (const auto& wildcard : wildcards_) {
    if (pieces_match(lowered_path, wildcard.pieces)) return wildcard.rule;
  }
  return std::nullopt;
}

bool is_excluded(std::string_view relative_path, const std::vector<std::string>& patterns) {
  // Builds a fresh matcher on each call.
  return ExcludeMatcher(patterns).matches(relative_path);
}

}  // namespace vellum
