/*
 * Checks the name matching used by index search against tables of cases. glob_matches covers "*",
 * "?" and sets with "!" or "^" negation, ranges and a leading "]". folded_below_root lowercases a
 * path and drops its root or its versions prefix. Queries act as substrings of the folded path
 * unless they hold glob characters; in that case they apply to the file name alone.
 */
#include "backup/search/name_match.h"

#include <gtest/gtest.h>

namespace vellum {
namespace {

TEST(GlobMatches, FollowsTheTableOfPatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.docx", "报价单.docx", true},
      {"*.docx", "a.docx.bak", false},
      {"报价?.docx", "报价单.docx", true},  // "?" is one character, not one byte
      {"报价??.docx", "报价单.docx", false},
      {"[ab]*", "b.txt", true},
      {"[!ab]*", "b.txt", false},
      {"[^ab]*", "c.txt", true},
      {"[a-c]?", "bz", true},
      {"[a-c]?", "dz", false},
      {"[]]x", "]x", true},
      {"a[b", "a[b", true},  // an unclosed set is plain text
      {"*a*b*c*", "xxaxxbxxcxx", true},
      {"*a*b*c*d", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaabc", false},
      {"", "", true},
      {"*", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  }
}

TEST(FoldedBelowRoot, DropsTheRootOrTheVersionsFolderRootAndStamp) {
  EXPECT_EQ(folded_below_root("Docs/Sub/A.DOCX"), "sub/a.docx");
  // The versions folder, the root and the stamp folder are all dropped.
  EXPECT_EQ(folded_below_root(".vellum-versions/Docs/20261201_101010/Sub/A.txt"), "sub/a.txt");
  // A single file's backup: the file is its own path.
  EXPECT_EQ(folded_below_root("Report.TXT"), "report.txt");
  EXPECT_EQ(folded_below_root(".vellum-versions/Report.TXT/20261201_101010/Report.TXT"), "report.txt");
}

TEST(QueryMatches, SubstringOnThePathGlobOnTheName) {
  EXPECT_TRUE(query_matches(make_file_query("SUB/A"), "sub/a.docx"));
  EXPECT_FALSE(make_file_query("sub").glob);
  // An unclosed "[" still makes the query a glob.
  EXPECT_TRUE(make_file_query("a[").glob);
  // A glob is matched against the name "a.docx", not the whole path, so "sub*" fails.
  EXPECT_FALSE(query_matches(make_file_query("sub*"), "sub/a.docx"));
  EXPECT_TRUE(query_matches(make_file_query("A.*"), "sub/a.docx"));
  // Case folding covers non-ASCII letters.
  EXPECT_TRUE(query_matches(make_file_query("Ä"), "sub/ärger.txt"));
  // An empty query matches nothing, although the empty glob does match the empty name.
  EXPECT_FALSE(query_matches(make_file_query(""), "sub/a.docx"));
}

}  // namespace
}  // namespace vellum
