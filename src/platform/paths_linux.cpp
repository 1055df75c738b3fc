#include "platform/paths.h"

#include <cstdlib>
#include <fstream>

#include "platform/path_parts.h"

namespace vellum::platform {

namespace fs = std::filesystem;

namespace {

// Nothing in this program changes its environment once threads run, so a
// read is safe from any thread; the value is copied out at once all the same.
std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

SysResult<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(SysError{ec.value()});
  return p;
}

std::optional<fs::path> home_dir() {
  if (const auto home = environment_text("HOME"); home.starts_with('/')) return fs::path(home);
  return std::nullopt;
}

std::optional<fs::path> user_data_home() {
  if (const auto xdg = environment_text("XDG_DATA_HOME"); xdg.starts_with('/')) return fs::path(xdg);
  if (const auto home = environment_text("HOME"); !home.empty()) return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> user_config_home() {
  if (const auto xdg = environment_text("XDG_CONFIG_HOME"); xdg.starts_with('/')) return fs::path(xdg);
  if (const auto home = environment_text("HOME"); !home.empty()) return fs::path(home) / ".config";
  return std::nullopt;
}

namespace {

// Reads XDG_DESKTOP_DIR="$HOME/Something" from user-dirs.dirs, the way
// xdg-user-dirs writes it: a quoted value that may start with $HOME/.
std::optional<fs::path> desktop_from_user_dirs(const fs::path& home) {
  const fs::path config_home = user_config_home().value_or(home / ".config");
  std::ifstream in(config_home / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    static constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
    std::string_view view(line);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (!view.starts_with(kKey)) continue;
    view.remove_prefix(kKey.size());
    if (view.size() < 2 || view.front() != '"') continue;
    view.remove_prefix(1);
    const auto close = view.find('"');
    if (close == std::string_view::npos) continue;
    std::string value(view.substr(0, close));
    if (value.starts_with("$HOME")) {
      value = home.string() + value.substr(5);
    }
    if (value.empty() || value[0] != '/') continue;
    // "$HOME/" alone means the desktop is disabled; xdg falls back to home.
    return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> desktop_dir() {
  const auto home = environment_text("HOME");
  if (home.empty()) return std::nullopt;
  const fs::path home_path(home);
  if (auto from_file = desktop_from_user_dirs(home_path)) return from_file;
  return home_path / "Desktop";
}

bool is_absolute_path(std::string_view text) { return !text.empty() && text.front() == '/'; }

std::string normalize_lexical(std::string_view absolute) {
  const auto parts = tidy_components(absolute, "/", false);
  std::string out;
  for (const auto part : parts) {
    out.push_back('/');
    out.append(part);
  }
  return out.empty() ? std::string("/") : out;
}

}  // namespace vellum::platform
