/*
 * Builds and manages the XDG autostart entry that starts this executable with kMinimizedFlag at
 * login. desktop_exec_line quotes each argument with quote_argument and then applies escape_value
 * to the joined line; autostart_entry_text puts that Exec line into a fixed entry,
 * enable_autostart writes it under the user's config folder, disable_autostart removes it, and
 * autostart_enabled reads it back through entry_switched_off.
 */
#include "app/desktop/autostart.h"

#include <system_error>

#include "app/messages.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "text/sys_error_text.h"
#include "text/utf8.h"

namespace vellum {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryName = "vellum-backup.desktop";
constexpr std::string_view kUnsupportedPath = app_messages::kAutostartUnsupportedPath;

// Characters that force an argument into double quotes.
bool needs_quotes(std::string_view arg) {
  // An empty argument is quoted, so it stays on the line as "" instead of vanishing.
  if (arg.empty()) return true;
  return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

std::string quote_argument(std::string_view arg) {
  std::string out;
  if (!needs_quotes(arg)) {
    out = arg;
  } else {
    out.push_back('"');
    for (const char c : arg) {
      // Inside the quotes only these four characters get a backslash. Example: a\b becomes "a\\b"
      // here, and escape_value later doubles each of those backslashes once more.
      if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  // A lone "%" would start a field code.
  std::string doubled;
  // Doubling runs over the finished text, so 50% becomes 50%% whether or not the argument needed
  // quotes.
  for (const char c : out) {
    doubled.push_back(c);
    if (c == '%') doubled.push_back('%');
  }
  return doubled;
}

// The escapes of a desktop entry's string values, applied after quoting.
std::string escape_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Reads "Key=value" lines of the [Desktop Entry] group.
bool entry_switched_off(std::string_view text) {
  bool in_main_group = false;
  std::size_t pos = 0;
  // Using <= lets a last line without a trailing newline still be read; a text that ends in a
  // newline only adds an empty line at the end.
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.starts_with("[")) {
      // Every group header switches matching on or off, so keys in other groups are ignored.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto value_of = [&](std::string_view key) -> std::optional<std::string_view> {
      // The key must be followed, after optional spaces, by "=", so a longer key such as HiddenX
      // does not match; spaces after "=" are dropped too.
      if (!line.starts_with(key)) return std::nullopt;
      std::string_view rest = line.substr(key.size());
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (rest.empty() || rest.front() != '=') return std::nullopt;
      rest.remove_prefix(1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      return rest;
    };
    // An absent key yields nothing, which never equals the text, so only these exact values switch
    // the entry off.
    if (value_of("Hidden") == "true") return true;
    if (value_of("X-GNOME-Autostart-enabled") == "false") return true;
  }
  return false;
}

}  // namespace

Result<std::string> desktop_exec_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    // One argument that lossy_text would change, or that holds a NUL, fails the whole line with
    // the unsupported-path message.
    if (arg.find('\0') != std::string::npos || lossy_text(arg) != arg) return fail(std::string(kUnsupportedPath));
    if (!line.empty()) line.push_back(' ');
    line += quote_argument(arg);
  }
  // Escaping runs once over the joined line, after every argument has been quoted.
  return escape_value(line);
}

Result<fs::path> autostart_entry_path() {
  const auto config_home = platform::user_config_home();
  if (!config_home) return fail(app_messages::kAutostartNoConfigFolder);
  return *config_home / "autostart" / kEntryName;
}

Result<std::string> autostart_entry_text(const fs::path& executable) {
  auto exec = desktop_exec_line({executable.string(), std::string(kMinimizedFlag)});
  if (!exec) return fail(exec.error());
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vellum Backup\n"
      "Comment=Start Vellum Backup in the tray at login\n";
  text += "Exec=" + *exec + "\n";
  text +=
      "Icon=vellum-backup\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return text;
}

Status enable_autostart() {
  const auto exe = platform::executable_path();
  // Worded as the standard library words a failed read of a link.
  if (!exe) return fail(std::system_category().message(exe.error().code));
  const auto path = autostart_entry_path();
  if (!path) return fail(path.error());
  const auto text = autostart_entry_text(*exe);
  if (!text) return fail(text.error());
  // The autostart folder may not exist yet; the file is written only after it is created.
  if (auto st = platform::create_directories(path->parent_path()); !st) return fail(error_text(st.error()));
  return worded(platform::write_file_atomic(*path, *text));
}

Status disable_autostart() {
  const auto path = autostart_entry_path();
  if (!path) return fail(path.error());
  return worded(platform::remove_file_if_present(*path));
}

Result<bool> autostart_enabled() {
  const auto path = autostart_entry_path();
  if (!path) return fail(path.error());
  // No entry means not enabled, and nothing is read.
  if (!platform::path_exists_no_follow(*path)) return false;
  const auto text = platform::read_file(*path);
  if (!text) return fail(error_text(text.error()));
  return !entry_switched_off(*text);
}

}  // namespace vellum
