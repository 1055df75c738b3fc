// The exclude matcher on any path and patterns: no crash, the prepared
// matcher agrees with is_excluded, and the laws that hold for every text: a
// text matches itself, a lone star matches everything, an empty list and an
// empty pattern exclude nothing.
#include <vector>

#include "backup/walk/exclude.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellum;
  // The input is a path, a newline, then one pattern per line.
  const std::string_view input = fuzz::as_text(data, size);
  const auto first = input.find('\n');
  const std::string_view rel = input.substr(0, first);
  std::vector<std::string> patterns;
  if (first != std::string_view::npos) {
    std::string_view rest = input.substr(first + 1);
    for (;;) {
      const auto cut = rest.find('\n');
      patterns.emplace_back(rest.substr(0, cut));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  // The matcher that walks use prepares the list once; it must answer
  // exactly as the plain function does.
  fuzz::require(ExcludeMatcher(patterns).matches(rel) == is_excluded(rel, patterns),
                "the prepared matcher agrees with is_excluded");
  for (const auto& p : patterns) (void)wildcard_match(rel, p);

  fuzz::require(wildcard_match(rel, rel), "a text matches itself as a pattern");
  fuzz::require(wildcard_match(rel, "*"), "a lone star matches every text");
  fuzz::require(wildcard_match(rel, "*" + std::string(rel) + "*"), "stars around a text still match it");
  fuzz::require(!is_excluded(rel, {}), "an empty list excludes nothing");
  fuzz::require(!is_excluded(rel, {""}), "an empty pattern excludes nothing");
  fuzz::require(is_excluded(rel, {"*"}), "a lone star excludes everything");
  return 0;
}
