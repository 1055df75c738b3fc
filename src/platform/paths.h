#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vellum::platform {

// Path of the running executable (/proc/self/exe), links resolved.
SysResult<std::filesystem::path> executable_path();

// $HOME when it is an absolute path.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; nothing without HOME.
std::optional<std::filesystem::path> user_data_home();

// $XDG_CONFIG_HOME when absolute, else $HOME/.config; nothing without HOME.
std::optional<std::filesystem::path> user_config_home();

// The XDG desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs, else $HOME/Desktop;
// nothing when there is no home folder.
std::optional<std::filesystem::path> desktop_dir();

// An absolute path on this platform begins with "/".
bool is_absolute_path(std::string_view text);

// Makes an absolute path tidy without touching the disk: collapses ".", ".."
// and repeated separators and drops a trailing "/". No link is followed.
std::string normalize_lexical(std::string_view absolute);

}  // namespace vellum::platform
