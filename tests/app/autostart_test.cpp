// The login autostart entry, in a sandboxed configuration folder.
#include "app/desktop/autostart.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/paths.h"
#include "support/env_override.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

// Each argument vector is paired with its expected Exec line. An argument is quoted only when it
// holds a reserved character such as a space, a quote or a newline. Percent signs are doubled
// whether the argument is quoted or not, and an empty argument becomes a pair of quotes. For
// example, "/a b%c" is quoted for its space and its percent becomes "%%".
TEST(DesktopExecLine, QuotesWhatTheDesktopEntryRulesReserve) {
  struct Case {
    std::vector<std::string> argv;
    const char* want;
  };
  const Case cases[] = {
      {{"/usr/bin/vellum-backup", "--minimized"}, "/usr/bin/vellum-backup --minimized"},
      {{"/opt/Vellum Backup/vellum-backup", "--minimized"}, "\"/opt/Vellum Backup/vellum-backup\" --minimized"},
      // Inside quotes " ` $ \ take a backslash; the value escape then doubles backslashes.
      {{"/a\"b`c$d\\e"}, R"("/a\\"b\\`c\\$d\\\\e")"},
      {{"/it's/(x)"}, "\"/it's/(x)\""},
      {{"/100%/run"}, "/100%%/run"},
      {{"/a b%c"}, "\"/a b%%c\""},
      {{"/line\nbreak"}, "\"/line\\nbreak\""},
      {{"/中文/备份"}, "/中文/备份"},
      {{""}, "\"\""},
  };
  for (const auto& c : cases) {
    const auto line = desktop_exec_line(c.argv);
    ASSERT_TRUE(line.has_value()) << c.want;
    EXPECT_EQ(*line, c.want);
  }
  // An argument that is not valid UTF-8, or that holds a NUL byte, yields no line at all rather
  // than a mangled one.
  EXPECT_FALSE(desktop_exec_line({"/bad\xff/name"}).has_value());
  EXPECT_FALSE(desktop_exec_line({std::string("/nul\0x", 6)}).has_value());
}

// XDG_CONFIG_HOME points into the sandbox, so the entry is written there and not into the real
// configuration folder.
TEST(Autostart, EntryFollowsXdgConfigHomeAndSwitchesOnAndOff) {
  test::Sandbox box;
  test::EnvOverride xdg("XDG_CONFIG_HOME", box.path("config").string());
  const auto path = autostart_entry_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, box.path("config/autostart/vellum-backup.desktop"));

  // With no entry yet, the answer is a plain false, not an error.
  ASSERT_EQ(autostart_enabled(), Result<bool>(false));
  ASSERT_TRUE(disable_autostart().has_value()) << "removing a missing entry is no error";
  ASSERT_TRUE(enable_autostart().has_value());
  EXPECT_EQ(autostart_enabled(), Result<bool>(true));

  const auto text = test::read_text(*path);
  const auto exe = platform::executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // The expected Exec line is built with the same quoting function from the running executable's
  // path, so the check holds wherever the test binary lives.
  EXPECT_NE(text.find("\nExec=" + *desktop_exec_line({exe->string()}) + " --minimized\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);

  // Switching it again replaces the entry rather than failing.
  ASSERT_TRUE(enable_autostart().has_value());
  ASSERT_TRUE(disable_autostart().has_value());
  // The check does not follow links, so the entry itself must be gone and not merely its target.
  EXPECT_FALSE(platform::path_exists_no_follow(*path));
  EXPECT_EQ(autostart_enabled(), Result<bool>(false));
}

TEST(Autostart, EntrySwitchedOffByTheDesktopCountsAsDisabled) {
  test::Sandbox box;
  test::EnvOverride xdg("XDG_CONFIG_HOME", box.root().string());
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false", "Hidden = true"}) {
    box.write("autostart/vellum-backup.desktop", std::string("[Desktop Entry]\nExec=x\n") + line + "\n");
    EXPECT_EQ(autostart_enabled(), Result<bool>(false)) << line;
  }
  // The same keys in another group do not count.
  box.write("autostart/vellum-backup.desktop", "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n");
  EXPECT_EQ(autostart_enabled(), Result<bool>(true));
}

TEST(Autostart, FallsBackToHomeAndFailsWithoutOne) {
  test::Sandbox box;
  // A relative XDG_CONFIG_HOME is ignored, so the path is built from HOME plus .config instead.
  test::EnvOverride xdg("XDG_CONFIG_HOME", "relative/ignored");
  {
    test::EnvOverride home("HOME", box.root().string());
    EXPECT_EQ(autostart_entry_path(),
              Result<std::filesystem::path>(box.path(".config/autostart/vellum-backup.desktop")));
  }
  // With HOME unset and no usable XDG value, no path can be formed, so enabling fails instead of
  // writing elsewhere.
  test::EnvOverride no_home("HOME", std::nullopt);
  EXPECT_FALSE(autostart_entry_path().has_value());
  EXPECT_FALSE(enable_autostart().has_value());
}

}  // namespace
}  // namespace vellum
