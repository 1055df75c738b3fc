#include "app/desktop/dialog_start.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sandbox.h"

namespace vellum {
namespace {

using test::Sandbox;

TEST(DialogStartFolder, StartsNearTheFieldValueElseAtHome) {
  Sandbox box;
  const auto home = box.mkdir("home");
  box.mkdir("home/Docs");
  box.write("home/Docs/report.txt", "x");
  const auto backup = box.mkdir("mnt/hdd/Backup");
  std::filesystem::create_directory_symlink(backup, box.path("to-backup"));
  const std::string root = box.root().string();

  struct Case {
    std::string current;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"", home},
      {root + "/mnt/hdd/Backup", backup},
      {root + "/mnt/hdd/Backup/", backup},
      {root + "/mnt/hdd/./Backup/../Backup", backup},
      {root + "/to-backup", box.path("to-backup")},
      {root + "/home/Docs/report.txt", home / "Docs"},
      {root + "/mnt/hdd/Backup/not/made/yet", backup},
      {"~/Docs", home / "Docs"},
      {"~", home},
      {"relative/backup", home},
      {"/no-such-top-folder/anywhere", home},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog_start_folder(c.current, home), c.expected) << "field: " << c.current;
}

}  // namespace
}  // namespace vellum
