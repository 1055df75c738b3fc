// Entry point of vellum-backup: the desktop program, or the headless
// command bridge with --stdio.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <utility>

#include "commands/app_state.h"
#include "commands/stdio_bridge.h"
#include "lib/desktop_app.h"

namespace {

constexpr const char* kVersion = "0.1.1";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Vellum Backup: backs folders, files and the desktop up to a second local disk."};
  app.allow_extras();
  bool stdio = false;
  app.add_flag("--stdio", stdio, "serve the command table as JSON lines on standard input and output");
  app.set_version_flag("--version", kVersion);
  CLI11_PARSE(app, argc, argv);

  auto state = vellum::AppState::open();
  // Checked before anything touches GTK: the headless bridge needs no display.
  if (stdio) return vellum::run_stdio_bridge(state, stdin, 1);
  return vellum::run_desktop(std::move(state), argc, argv);
}
