/*
 * Replaces invalid UTF-8 with the replacement character, and judges validity by whether that
 * replacement changes anything.
 */
#include "text/utf8.h"

namespace vellum {

std::string lossy_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int len = 0;
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    // Lead bytes C0, C1 and F5 to FF fit none of these cases, so len stays 0 and each such byte
    // gets one replacement.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // Narrowed second-byte ranges reject overlong forms after E0 and F0, surrogates after ED,
      // and code points past the Unicode maximum after F4.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    // Maximal subpart rule: replace the longest valid prefix of a broken sequence once.
    std::size_t j = 1;
    bool ok = true;
    for (; j < static_cast<std::size_t>(len); ++j) {
      if (i + j >= n) {
        ok = false;
        break;
      }
      const auto cc = static_cast<unsigned char>(s[i + j]);
      const unsigned l = j == 1 ? lo : 0x80;
      const unsigned h = j == 1 ? hi : 0xBF;
      if (cc < l || cc > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(s.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    } else {
      out.append("\xEF\xBF\xBD");
      // j counts only the bytes that matched, so the offending byte is read again as a fresh
      // start: E2 82 41 gives one replacement followed by "A".
      i += j;
    }
  }
  return out;
}

// Builds a full converted copy just to compare it with the input.
bool is_valid_utf8(std::string_view bytes) { return lossy_text(bytes) == bytes; }

}  // namespace vellum
