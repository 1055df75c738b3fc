#pragma once

#include <string>
#include <string_view>

// The two pieces of Unicode data the text functions need. Linux answers
// from ICU (unicode_props_icu.cpp); a system without an ICU build answers
// from the table generated out of the build host's ICU
// (unicode_props_casetable.cpp, case_table.h). Both give the same answers.
namespace vellum::unicode {

// Full lower-case mapping of valid UTF-8 text (root locale: no Turkish or
// Lithuanian rules; the Greek final sigma by its context).
std::string lower(std::string_view valid_utf8);

// The White_Space property.
bool is_white_space(char32_t c);

}  // namespace vellum::unicode
