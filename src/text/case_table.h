#pragma once

#include <string>
#include <string_view>

// Full Unicode lower-casing and the white space test from a table generated
// at build time from the build host's ICU (tools/case_table_gen.cpp). Built
// on every system; it is what a system without ICU uses.
namespace vellum::case_table {

// Same answers as ICU's root-locale lower-casing of valid UTF-8 text.
std::string lower(std::string_view valid_utf8);

bool is_white_space(char32_t c);

}  // namespace vellum::case_table
