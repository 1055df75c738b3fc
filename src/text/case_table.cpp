/*
 * Lower-cases valid UTF-8 and tests for white space using generated tables: sorted code-point
 * ranges searched by binary search, and a sorted list of code points with their UTF-8 lower forms.
 * lower walks the text one code point at a time. Capital sigma is checked in context before the
 * table is consulted, and code points without a mapping are copied byte for byte.
 */
#include "text/case_table.h"

#include <algorithm>
#include <iterator>

namespace vellum::case_table {

namespace {

struct LowerMapping {
  char32_t from;
  const char* to;  // UTF-8
};
struct CodeRange {
  char32_t first, last;
};

#include "text/case_table_data.inc"

constexpr char32_t kCapitalSigma = 0x3a3;
constexpr const char* kFinalSigma = "\xcf\x82";

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
  // upper_bound finds the first range starting after c, so c is inside only if the range before it
  // reaches c. With ranges [65,90] and [97,122] and c=100, the search lands past the second range
  // and 100 <= 122 holds. The ranges must be sorted and must not overlap.
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                    [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

// One code point of valid UTF-8 starting at `at`; `at` moves past it.
char32_t next_code_point(std::string_view s, std::size_t& at) {
  const auto b = static_cast<unsigned char>(s[at]);
  // Lead bytes are not validated, because the input must already be valid UTF-8. The loop stops at
  // the end of the text, so a cut-off sequence is not read past it.
  const int length = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
  char32_t c = length == 1 ? b : length == 2 ? (b & 0x1f) : length == 3 ? (b & 0x0f) : (b & 0x07);
  for (int i = 1; i < length && at + static_cast<std::size_t>(i) < s.size(); ++i) {
    c = (c << 6) | (static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]) & 0x3f);
  }
  at += static_cast<std::size_t>(length);
  return c;
}

// The code point that ends just before `end`; `end` moves to its start.
char32_t previous_code_point(std::string_view s, std::size_t& end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
  std::size_t at = start;
  const char32_t c = next_code_point(s, at);
  end = start;
  return c;
}

// Whether the first code point that is not case-ignorable, going the given
// way from the sigma, is a cased letter (Unicode's Final_Sigma condition).
bool cased_before(std::string_view s, std::size_t at) {
  while (at > 0) {
    const char32_t c = previous_code_point(s, at);
    if (in_ranges(kCaseIgnorable, c)) continue;
    return in_ranges(kCased, c);
  }
  return false;
}

bool cased_after(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    const char32_t c = next_code_point(s, at);
    if (in_ranges(kCaseIgnorable, c)) continue;
    return in_ranges(kCased, c);
  }
  return false;
}

const char* mapping_of(char32_t c) {
  // The binary search needs kLowerMappings sorted by from; nullptr means the code point lowers to
  // itself.
  const auto* it = std::lower_bound(std::begin(kLowerMappings), std::end(kLowerMappings), c,
                                    [](const LowerMapping& m, char32_t v) { return m.from < v; });
  return it != std::end(kLowerMappings) && it->from == c ? it->to : nullptr;
}

}  // namespace

std::string lower(std::string_view valid_utf8) {
  std::string out;
  out.reserve(valid_utf8.size());
  std::size_t at = 0;
  while (at < valid_utf8.size()) {
    const std::size_t start = at;
    const char32_t c = next_code_point(valid_utf8, at);
    // Capital sigma takes the final form only when a cased letter comes before it and none comes
    // after it, with case-ignorable code points skipped in both directions; otherwise the table's
    // ordinary mapping applies.
    if (c == kCapitalSigma && cased_before(valid_utf8, start) && !cased_after(valid_utf8, at)) {
      out += kFinalSigma;
    } else if (const char* to = mapping_of(c)) {
      out += to;
    } else {
      out.append(valid_utf8.substr(start, at - start));
    }
  }
  return out;
}

bool is_white_space(char32_t c) { return in_ranges(kWhiteSpace, c); }

}  // namespace vellum::case_table
