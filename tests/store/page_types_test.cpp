// The page declares the core's records by hand in ui/src/types.ts. A member
// added to an encoder and not to the page (or the other way round) would
// reach the page unseen, or be read from nothing: this holds the two lists,
// in their order, against each other.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/codec.h"

namespace vellum {
namespace {

#ifndef VELLUM_PAGE_TYPES
#error "VELLUM_PAGE_TYPES names ui/src/types.ts"
#endif

using MemberLists = std::map<std::string, std::vector<std::string>>;

// The members of every `export interface Name { ... }` of the file, in
// order; nested object types and comments are skipped.
MemberLists page_interfaces(const std::string& text) {
  MemberLists out;
  std::istringstream lines(text);
  std::string line;
  std::string current;
  int depth = 0;
  bool in_comment = false;
  static const std::regex open(R"(^export interface (\w+) \{\s*$)");
  static const std::regex member(R"(^  (\w+)\??:)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (current.empty()) {
      if (std::regex_search(line, m, open)) {
        current = m[1];
        out[current];
        depth = 1;
      }
      continue;
    }
    if (in_comment) {
      if (line.find("*/") != std::string::npos) in_comment = false;
      continue;
    }
    const auto trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (trimmed.starts_with("/*")) {
      in_comment = trimmed.find("*/") == std::string::npos;
      continue;
    }
    if (trimmed.starts_with("//")) continue;
    if (depth == 1 && std::regex_search(line, m, member)) out[current].push_back(m[1]);
    for (char c : line) {
      if (c == '{') ++depth;
      if (c == '}') --depth;
    }
    if (depth == 0) current.clear();
  }
  return out;
}

std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [key, value] : j.items()) out.push_back(key);
  return out;
}

// Each record as the core writes it, under the page's name for it.
MemberLists core_records() {
  MemberLists out;
  Schedule schedule;
  out["Schedule"] = keys(to_json(schedule));
  out["BackupTask"] = keys(to_json(BackupTask{}));
  out["AppSettings"] = keys(to_json(AppSettings{}));
  out["AppConfig"] = keys(to_json(AppConfig{}));
  out["PlanItem"] = keys(to_json(PlanItem{}));
  out["DeletionGuard"] = keys(to_json(DeletionGuard{}));
  out["BackupPlan"] = keys(to_json(BackupPlan{}));
  out["BackupProgress"] = keys(to_json(BackupProgress{}));
  out["PlanProgress"] = keys(to_json(PlanProgress{}));
  out["TaskSummary"] = keys(to_json(TaskSummary{}));
  out["ScheduleDue"] = keys(to_json(ScheduleDue{}));
  out["RestorePoint"] = keys(to_json(RestorePoint{}));
  out["BrowseEntry"] = keys(to_json(BrowseEntry{}));
  out["RestoreSummary"] = keys(to_json(RestoreSummary{}));
  out["VerifySummary"] = keys(to_json(VerifySummary{}));
  out["RepairSummary"] = keys(to_json(RepairSummary{}));
  return out;
}

// Members the page adds to a record for its own use; they never come from the core.
const std::set<std::string> kPageOnly = {
    "BackupProgress.plan",  // the latest plan-progress event, merged in by the page
    // Not of the record's encoder: the read-back after a run adds it to its events.
    "BackupProgress.scrub",
};

TEST(PageTypes, EveryRecordHasTheCoresMembersInTheCoresOrder) {
  std::ifstream in(VELLUM_PAGE_TYPES);
  ASSERT_TRUE(in) << "cannot read " << VELLUM_PAGE_TYPES;
  std::stringstream text;
  text << in.rdbuf();
  const auto page = page_interfaces(text.str());

  for (const auto& [name, members] : core_records()) {
    SCOPED_TRACE(name);
    auto found = page.find(name);
    ASSERT_NE(found, page.end()) << "ui/src/types.ts declares no interface " << name;
    std::vector<std::string> declared;
    for (const auto& m : found->second) {
      if (!kPageOnly.contains(name + "." + m)) declared.push_back(m);
    }
    EXPECT_EQ(declared, members) << "ui/src/types.ts and the core's encoder list other members for " << name;
  }
}

TEST(PageTypes, TheReaderSeesMembersButNotNestedOnes) {
  const auto lists = page_interfaces(
      "export interface A {\n"
      "  one: number;\n"
      "  /** a comment: not a member */\n"
      "  two?: { inner: string } | null;\n"
      "  // three: no\n"
      "  four: string;\n"
      "}\n"
      "export type B = { x: number };\n"
      "export interface C {\n"
      "  nested: {\n"
      "    deep: number;\n"
      "  };\n"
      "}\n");
  EXPECT_EQ(lists.at("A"), (std::vector<std::string>{"one", "two", "four"}));
  EXPECT_EQ(lists.at("C"), (std::vector<std::string>{"nested"}));
  EXPECT_FALSE(lists.contains("B"));
}

}  // namespace
}  // namespace vellum
