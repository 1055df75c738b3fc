#include "text/text_case.h"

#include <algorithm>
#include <cstdint>

#include "text/unicode_props.h"
#include "text/utf8.h"

namespace vellum {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 sequence that a lead byte announces; 0 for no lead byte.
std::size_t sequence_length(unsigned char lead) {
  return lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 0;
}

// The code point of a well-formed UTF-8 sequence of `length` bytes at `s`,
// or -1 when the bytes are no such sequence (overlong, surrogate, too big).
int32_t decode(const unsigned char* s, std::size_t length) {
  static constexpr int32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  const unsigned char lead = s[0];
  const std::size_t need = sequence_length(lead);
  if (need == 0 || need != length) return -1;
  int32_t c = need == 1 ? lead : lead & (0x7f >> need);
  for (std::size_t i = 1; i < need; ++i) {
    if ((s[i] & 0xc0) != 0x80) return -1;
    c = (c << 6) | (s[i] & 0x3f);
  }
  if (c < kMinimum[need] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return -1;
  return c;
}

bool white_space_at(const unsigned char* s, std::size_t length) {
  const int32_t c = decode(s, length);
  return c >= 0 && unicode::is_white_space(static_cast<char32_t>(c));
}

}  // namespace

bool has_non_ascii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string to_lower_full(std::string_view text) {
  if (!has_non_ascii(text)) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  return unicode::lower(lossy_text(text));
}

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = sequence_length(s[begin]);
    if (n == 0 || begin + n > text.size() || !white_space_at(s + begin, n)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back over continuation bytes to the lead byte (at most three).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (s[start] & 0xc0) == 0x80) --start;
    if (!white_space_at(s + start, end - start)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace vellum
