/*
 * Checks dialog_start_folder, which picks the folder a file dialog opens in from the text of a
 * path field and a home folder. An existing folder is answered as written once normalised, a file
 * gives its parent, and a missing tail falls back to the nearest existing ancestor. "~" expands to
 * home, while empty or relative text gives home. A path whose only existing ancestor is the file
 * system's top also gives home, though the top named alone is answered.
 */
#include "app/desktop/dialog_start.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "platform/path_text.h"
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
  const std::string root = platform::path_text(box.root());
  // The top of the file system: "/" here, the drive's root on Windows.
  const std::string top = root.substr(0, platform::root_length(root));

  struct Case {
    std::string current;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"", home},
      {root + "/mnt/hdd/Backup", backup},
      {root + "/mnt/hdd/Backup/", backup},
      {root + "/mnt/hdd/./Backup/../Backup", backup},
      {root + "/home/Docs/report.txt", home / "Docs"},
      {root + "/mnt/hdd/Backup/not/made/yet", backup},
      {"~/Docs", home / "Docs"},
      {"~", home},
      {"relative/backup", home},
      {top + "no-such-top-folder/anywhere", home},
      {top, platform::path_of_text(top)},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog_start_folder(c.current, home), c.expected) << "field: " << c.current;
}

TEST(DialogStartFolder, ALinkToAFolderIsKeptAsTheUserNamedIt) {
  Sandbox box;
  const auto home = box.mkdir("home");
  const auto backup = box.mkdir("mnt/hdd/Backup");
  std::error_code ec;
  std::filesystem::create_directory_symlink(backup, box.path("to-backup"), ec);
  if (ec) GTEST_SKIP() << "this system cannot create a symbolic link here: " << ec.message();
  // The link's own path is answered, not its target, so the dialog shows the name the user typed.
  EXPECT_EQ(dialog_start_folder(platform::path_text(box.root()) + "/to-backup", home), box.path("to-backup"));
}

}  // namespace
}  // namespace vellum
