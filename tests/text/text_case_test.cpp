// Lower-casing and trimming as path comparisons rely on them, on every
// system: ICU answers on Linux, the generated table on Windows.
#include "text/text_case.h"

#include <gtest/gtest.h>

namespace vellum {
namespace {

TEST(TextCase, LowersFullUnicodeWithTheRootLocale) {
  const struct {
    const char* text;
    const char* lower;
  } cases[] = {
      {"Report.DOCX", "report.docx"},
      {"ÄÖÜ Straße", "äöü straße"},
      {"ΟΔΟΣ/ΣΑ", "οδος/σα"},  // final sigma only at a word's end
      {"İ", "i\xcc\x87"},      // root locale: dotted I keeps its dot
      {"I", "i"},              // and no Turkish dotless i
      {"ДОКУМЕНТЫ", "документы"},
      {"Ǆ", "ǆ"},
      {"\xff"
       "A",
       "\xef\xbf\xbd"
       "a"},  // broken bytes become U+FFFD first
      {"照片 2024", "照片 2024"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.text), c.lower) << c.text;
}

TEST(TextCase, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("\u3000 D:\\Backup \u00a0\t"), "D:\\Backup");
  EXPECT_EQ(trim_white_space("\u200bx\u200b"), "\u200bx\u200b");  // a zero-width space is no white space
  EXPECT_EQ(trim_white_space(" \xe3\x80"), "\xe3\x80");           // nor is a cut sequence
  EXPECT_EQ(trim_white_space("\u2003"), "");
}

}  // namespace
}  // namespace vellum
