#pragma once

#include <string>
#include <string_view>

namespace vellum {

// Full Unicode lower-case mapping of UTF-8 text (not only A to Z). Texts
// that are pure ASCII take a fast path; invalid UTF-8 is replaced by U+FFFD
// first. Safe to call from any thread.
std::string to_lower_full(std::string_view text);

// Equality that ignores case for the ASCII letters A to Z only; every other
// byte must be identical.
bool ascii_iequals(std::string_view a, std::string_view b);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Whether lower-casing can change the text or its length beyond ASCII
// letters: true as soon as a byte outside ASCII occurs.
bool has_non_ascii(std::string_view text);

}  // namespace vellum
