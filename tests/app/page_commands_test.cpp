// The page names the commands it sends in one table (ui/src/bridge.ts,
// COMMANDS), and the page's type check holds every call to it. This holds
// that table against the core's: a command the page would send and the
// core does not know fails here rather than in front of a user.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/commands/command_table.h"

namespace vellum {
namespace {

#ifndef VELLUM_PAGE_BRIDGE
#error "VELLUM_PAGE_BRIDGE names ui/src/bridge.ts"
#endif

std::set<std::string> page_commands() {
  std::ifstream in(VELLUM_PAGE_BRIDGE);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const auto start = all.find("export const COMMANDS = [");
  const auto end = all.find("] as const;", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  const std::string table = all.substr(start, end - start);
  std::set<std::string> names;
  static const std::regex name(R"('([a-z_]+)')");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), name); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

TEST(PageCommands, EveryCommandThePageSendsIsInTheCoresTable) {
  const auto page = page_commands();
  ASSERT_FALSE(page.empty()) << "no COMMANDS table in " << VELLUM_PAGE_BRIDGE;
  std::set<std::string> core;
  for (const auto& entry : command_table()) core.insert(std::string(entry.name));
  for (const auto& name : page)
    EXPECT_TRUE(core.contains(name)) << "the page sends " << name << ", the core has no such command";
}

}  // namespace
}  // namespace vellum
