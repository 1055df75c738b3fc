// Entry point of vellum-backup: the headless command bridge with --stdio,
// else the desktop program, which this file replaces itself with.
//
// The two are separate executables so that --stdio never loads the GUI
// libraries: loading them costs more than a whole small backup.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/stdio_bridge.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kVersion = VELLUM_VERSION;
constexpr const char* kDesktopProgram = "vellum-backup-desktop";

// Beside this file in a build tree or an unpacked folder; in
// <prefix>/libexec/vellum-backup when installed.
std::optional<fs::path> find_desktop_program() {
  auto self = vellum::platform::executable_path();
  if (!self) return std::nullopt;
  const fs::path dir = self->parent_path();
  for (const fs::path& candidate : {dir / kDesktopProgram, dir / VELLUM_LIBEXEC_FROM_BIN / kDesktopProgram}) {
    if (vellum::platform::path_exists_no_follow(candidate)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Vellum Backup: backs folders, files and the desktop up to a second local disk.\n"
               "Without options it opens its window."};
  app.allow_extras();
  bool stdio = false;
  bool minimized = false;
  app.add_flag("--stdio", stdio, "serve the command table as JSON lines on standard input and output");
  app.add_flag("--minimized", minimized, "start hidden, with only the tray icon (as the login autostart entry does)");
  app.set_version_flag("--version", kVersion);
  CLI11_PARSE(app, argc, argv);

  // Checked before anything touches GTK: the headless bridge needs no display.
  if (stdio) return vellum::run_stdio_bridge(vellum::AppState::open(), stdin, 1);
  const auto desktop = find_desktop_program();
  if (!desktop) {
    std::fputs("vellum-backup: the desktop program is not installed beside this one; use --stdio\n", stderr);
    return 2;
  }
  // Same process, arguments and environment: the desktop program takes over.
  const std::string error = vellum::platform::exec_program_file(*desktop, argv);
  std::fprintf(stderr, "vellum-backup: cannot start %s: %s\n", desktop->c_str(), error.c_str());
  return 1;
}
