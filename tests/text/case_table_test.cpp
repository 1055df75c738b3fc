// The generated case table, held against ICU itself: the Windows build has
// only the table, so any difference here is a path that compares equal on
// one system and not on the other.
#include "text/case_table.h"

#include <gtest/gtest.h>

#include <string>

#include "text/text_case.h"
#include "text/unicode_props.h"

namespace vellum {
namespace {

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

TEST(CaseTable, EveryCodePointLowersAndSpacesAsIcuDoes) {
  int differences = 0;
  for (char32_t c = 0; c <= 0x10ffff && differences < 10; ++c) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    const std::string text = utf8(c);
    if (case_table::lower(text) != unicode::lower(text)) {
      ADD_FAILURE() << "lower-case of U+" << std::hex << static_cast<unsigned>(c);
      ++differences;
    }
    if (case_table::is_white_space(c) != unicode::is_white_space(c)) {
      ADD_FAILURE() << "white space of U+" << std::hex << static_cast<unsigned>(c);
      ++differences;
    }
  }
}

TEST(CaseTable, FinalSigmaAndLongerMappingsFollowTheirContext) {
  for (const char* text : {"ΟΔΟΣ", "Σ", "ΣΑ", "ΑΣ.txt", "ΑΣ'Β", "Α'Σ", "ΑΣ\u0301", "x Σ y", "İstanbul", "ẞ",
                           "DOSSIER/ΦΑΚΕΛΟΣ/ΑΡΧΕΙΟΣ.DOC", "Ǆ ǅ ǈ", "ΑΣ\U0001D400"}) {
    EXPECT_EQ(case_table::lower(text), unicode::lower(text)) << text;
  }
}

TEST(CaseTable, TrimmingStopsAtTheFirstNonSpaceOrBrokenByte) {
  EXPECT_EQ(trim_white_space("\u3000\u00a0 name\u2003\t"), "name");
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(trim_white_space("\xe3\x80 x"), "\xe3\x80 x");  // a cut sequence is no space
  EXPECT_EQ(trim_white_space("   "), "");
}

}  // namespace
}  // namespace vellum
