/*
 * Answers the unicode interface from the generated case table, forwarding each call unchanged.
 */
#include "text/case_table.h"
#include "text/unicode_props.h"

namespace vellum::unicode {

std::string lower(std::string_view valid_utf8) { return case_table::lower(valid_utf8); }

bool is_white_space(char32_t c) { return case_table::is_white_space(c); }

}  // namespace vellum::unicode
