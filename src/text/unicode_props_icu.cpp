#include <unicode/ucasemap.h>
#include <unicode/uchar.h>  // NOLINT(misc-include-cleaner): u_isUWhiteSpace is a macro for its versioned name

#include <cstdint>

#include "text/unicode_props.h"

namespace vellum::unicode {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The root locale's mapping: no Turkish or Lithuanian special rules, so the
// answer does not depend on where the user lives. ucasemap_utf8ToLower takes
// the map as const, so one shared instance serves every thread.
const UCaseMap* root_case_map() {
  static const UCaseMap* map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);
    return U_SUCCESS(err) ? m : nullptr;
  }();
  return map;
}

}  // namespace

std::string lower(std::string_view valid) {
  const UCaseMap* map = root_case_map();
  if (map != nullptr && valid.size() < static_cast<std::size_t>(INT32_MAX / 4)) {
    // Lower-casing grows UTF-8 by at most a small factor; retry once with
    // the size ICU asks for when the first guess is short.
    std::string out(valid.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode err = U_ZERO_ERROR;
      const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), valid.data(),
                                             static_cast<int32_t>(valid.size()), &err);
      if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n), '\0');
        continue;
      }
      if (U_SUCCESS(err)) {
        out.resize(static_cast<std::size_t>(n));
        return out;
      }
      break;
    }
  }
  // Without ICU's map only ASCII letters can be folded; better than nothing.
  std::string out(valid);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

}  // namespace vellum::unicode
