/*
 * Checks exclude matching against a table of patterns and paths: is_excluded decides for a path
 * against a list, wildcard_match compares whole texts after lowering, and effective_excludes picks
 * which list a task uses. The cases show that a pattern with a wildcard must match the whole path,
 * with backslashes and slashes treated alike, while a plain name matches a path component.
 */
#include "backup/walk/exclude.h"

#include <gtest/gtest.h>

namespace vellum {
namespace {

// One row: the patterns tried, the path checked, and whether that path must come out excluded.
struct ExcludeCase {
  std::vector<std::string> patterns;
  std::string path;
  bool excluded;
};

TEST(ExcludeRules, Table) {
  const auto defaults = default_settings().global_excludes;
  // An empty pattern matches nothing but leaves the other patterns working, so {"", "x"} still
  // excludes "a/x". '?' and '[' are literal characters, not wildcards.
  const std::vector<ExcludeCase> cases = {
      {defaults, "app/node_modules", true},
      {defaults, "app/node_modules/lib/index.js", true},
      {defaults, "NODE_MODULES", true},
      {defaults, "src/main.c", false},
      {defaults, "a/b/REPORT.TMP", true},
      {defaults, "~$budget.xlsx", true},
      {defaults, "a/tmp/readme.md", false},
      {defaults, "x/.GIT/config", true},
      {defaults, "docs\\Thumbs.db", true},
      {{"docs/old"}, "docs/old", false},
      {{"docs/old*"}, "docs/old", true},
      {{"docs/old*"}, "docs/older/x.txt", true},
      {{"docs/*"}, "docs/a.txt", true},
      {{"docs/*"}, "src/docs/a.txt", false},
      {{"docs/*"}, "docs", false},
      {{"docs\\*"}, "docs/a.txt", true},
      {{"docs/*"}, "docs\\a.txt", true},
      {{"Ärger"}, "ärger", false},
      {{"Ärger"}, "x/Ärger/y", true},
      {{"Ärger*"}, "ärger", true},
      {{"ΣΟΦΙΑ*"}, "σοφια.txt", true},
      {{"*"}, "anything/at/all", true},
      {{"**"}, "x", true},
      {{""}, "x", false},
      {{"", "x"}, "a/x", true},
      {{}, "node_modules", false},
      {{"a*b*b"}, "ab", false},
      {{"ab*ba"}, "aba", false},
      {{"a*b*b"}, "abb", true},
      {{"a*b*b"}, "axbyb", true},
      {{"a?b"}, "a?b", true},
      {{"a?b"}, "axb", false},
      {{"[x]*"}, "[x]1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_excluded(c.path, c.patterns), c.excluded)
        << "path " << c.path << " patterns[0] " << (c.patterns.empty() ? "(none)" : c.patterns.front());
  }
}

TEST(ExcludeRules, WildcardMatchIsWholeTextAfterLowering) {
  EXPECT_TRUE(wildcard_match("REPORT.TMP", "*.tmp"));
  EXPECT_TRUE(wildcard_match("a/b/c", "a*c"));
  EXPECT_FALSE(wildcard_match("a.tmp.bak", "*.tmp"));
  // Lowering reaches beyond ASCII here, so "ÄBC" and "äbc" compare equal.
  EXPECT_TRUE(wildcard_match("ÄBC", "äbc"));
  EXPECT_TRUE(wildcard_match("", "*"));
}

TEST(ExcludeRules, EffectiveListIsTaskOrGlobalNeverMerged) {
  const auto global = default_settings().global_excludes;
  BackupTask task;
  // A task with no excludes of its own gets the global list as it is.
  EXPECT_EQ(effective_excludes(task, global), global);
  // Once the task has its own list, the global one is dropped entirely, so node_modules is no
  // longer excluded.
  task.excludes = {"*.part"};
  const auto own = effective_excludes(task, global);
  EXPECT_EQ(own, std::vector<std::string>{"*.part"});
  EXPECT_FALSE(is_excluded("src/node_modules", own));
}

}  // namespace
}  // namespace vellum
