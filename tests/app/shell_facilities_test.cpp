// The parts of the desktop facilities that need no display: the autostart
// entry and the link check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/desktop/autostart.h"
#include "app/desktop/link_check.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

// Sets or clears one environment variable for the life of the guard.
class EnvGuard {
 public:
  // The old value is copied into a string before `setenv` or `unsetenv` runs, because a later
  // change to the environment may invalidate the pointer `getenv` returned.
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // The variable is put back as it was: set to the old text, or removed if it was unset before.
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the guard; every guard here is built from a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Arguments are joined by spaces and quoted when they hold a space or a reserved character. '%' is
// doubled even outside quotes, and a newline becomes "\n". Invalid UTF-8 or an embedded NUL gives
// no line at all.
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
  EXPECT_FALSE(desktop_exec_line({"/bad\xff/name"}).has_value());
  // The explicit length 6 keeps the NUL inside the string; without it the text would stop at
  // "/nul".
  EXPECT_FALSE(desktop_exec_line({std::string("/nul\0x", 6)}).has_value());
}

TEST(Autostart, EntryFollowsXdgConfigHomeAndSwitchesOnAndOff) {
  test::Sandbox box;
  // The entry path is built under `XDG_CONFIG_HOME`, as "autostart/vellum-backup.desktop".
  EnvGuard xdg("XDG_CONFIG_HOME", box.path("config").string());
  const auto path = autostart_entry_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, box.path("config/autostart/vellum-backup.desktop"));

  ASSERT_EQ(autostart_enabled(), Result<bool>(false));
  ASSERT_TRUE(disable_autostart().has_value()) << "removing a missing entry is no error";
  ASSERT_TRUE(enable_autostart().has_value());
  EXPECT_EQ(autostart_enabled(), Result<bool>(true));

  const auto text = test::read_text(*path);
  const auto exe = platform::executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // The Exec line is the quoted executable path followed by " --minimized", so autostart launches
  // the program in that mode.
  EXPECT_NE(text.find("\nExec=" + *desktop_exec_line({exe->string()}) + " --minimized\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);

  // Switching it again replaces the entry rather than failing.
  ASSERT_TRUE(enable_autostart().has_value());
  ASSERT_TRUE(disable_autostart().has_value());
  EXPECT_FALSE(platform::path_exists_no_follow(*path));
  EXPECT_EQ(autostart_enabled(), Result<bool>(false));
}

TEST(Autostart, EntrySwitchedOffByTheDesktopCountsAsDisabled) {
  test::Sandbox box;
  EnvGuard xdg("XDG_CONFIG_HOME", box.root().string());
  // Either key hides the entry, and spaces around '=' are allowed. Each write replaces the file,
  // so each line is tested alone.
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
  // A relative `XDG_CONFIG_HOME` is ignored, so the path falls back to `$HOME/.config`.
  EnvGuard xdg("XDG_CONFIG_HOME", "relative/ignored");
  {
    EnvGuard home("HOME", box.root().string());
    EXPECT_EQ(autostart_entry_path(),
              Result<std::filesystem::path>(box.path(".config/autostart/vellum-backup.desktop")));
  }
  // Without `HOME`, there is no path, so enabling fails instead of writing elsewhere.
  EnvGuard no_home("HOME", std::nullopt);
  EXPECT_FALSE(autostart_entry_path().has_value());
  EXPECT_FALSE(enable_autostart().has_value());
}

TEST(LinkCheck, OnlyWebMailAndPhoneLinksPass) {
  // The scheme check ignores case, and a body must follow the scheme.
  for (const char* ok : {"https://example.org/a?b=c", "http://example.org", "HTTPS://EXAMPLE.ORG", "mailto:a@b.org",
                         "tel:+86-10-1234"}) {
    EXPECT_TRUE(check_openable_link(ok).has_value()) << ok;
  }
  // Every refusal gives the same message, whether the scheme is unknown or missing, the body is
  // empty, or the text holds a newline or a space.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "vellum://app/index.html", "ftp://x.org",
                          "smb://host/share", "data:text/html,x", "/etc/passwd", "example.org", "", ":",
                          "https:", "https:/x", "mailto:", "https://a.org/\nb", "https://a.org/ x", "httpsx://a.org"}) {
    const auto st = check_openable_link(bad);
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_EQ(st.error(), "只能打开 http、https、mailto 或 tel 链接");
  }
}

}  // namespace
}  // namespace vellum
