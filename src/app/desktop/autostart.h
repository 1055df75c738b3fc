#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "text/result.h"

namespace vellum {

// Start at login through an XDG autostart entry. Plain file work with no
// GUI library, so it lives in the core and is safe to call from any thread.

// The one argument a start at login passes.
inline constexpr std::string_view kMinimizedFlag = "--minimized";

// The Exec value of a desktop entry for this command line: each argument
// quoted where the Desktop Entry rules require it, "%" doubled, and the
// string escapes (\\ \n \t \r) applied on top. Fails for text that is not
// UTF-8 or holds a NUL, which no desktop entry can carry.
[[nodiscard]] Result<std::string> desktop_exec_line(const std::vector<std::string>& argv);

// $XDG_CONFIG_HOME/autostart/vellum-backup.desktop (else ~/.config/...).
[[nodiscard]] Result<std::filesystem::path> autostart_entry_path();

// The whole entry that starts `executable` hidden at login.
[[nodiscard]] Result<std::string> autostart_entry_text(const std::filesystem::path& executable);

// Writes the entry for the running executable (replacing an older one).
[[nodiscard]] Status enable_autostart();
// Removes the entry; no entry is no error.
[[nodiscard]] Status disable_autostart();
// An entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false, as desktop settings tools write it).
[[nodiscard]] Result<bool> autostart_enabled();

}  // namespace vellum
