// Entry point of vellum-backup: the desktop program, or the headless
// command bridge with --stdio.
//
// The file users run carries the desktop program inside it as an image and
// starts it only when a window is wanted, so --stdio never loads the GUI
// libraries: loading them costs more than a whole small backup.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <utility>

#include "commands/app_state.h"
#include "commands/stdio_bridge.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"
#if defined(VELLUM_DESKTOP_IMAGE)
#include "lib/desktop_image.h"
#elif !defined(VELLUM_HEADLESS)
#include "lib/desktop_app.h"
#endif

namespace {

constexpr const char* kVersion = "0.1.1";

}  // namespace

int main(int argc, char** argv) {
  // Started from an in-memory image the process would be named after a descriptor.
  vellum::platform::set_process_name("vellum-backup");
  CLI::App app{"Vellum Backup: backs folders, files and the desktop up to a second local disk."};
  app.allow_extras();
  bool stdio = false;
  app.add_flag("--stdio", stdio, "serve the command table as JSON lines on standard input and output");
  app.set_version_flag("--version", kVersion);
  CLI11_PARSE(app, argc, argv);

  // Checked before anything touches GTK: the headless bridge needs no display.
  if (stdio) return vellum::run_stdio_bridge(vellum::AppState::open(), stdin, 1);
#if defined(VELLUM_DESKTOP_IMAGE)
  const std::string error = vellum::platform::exec_program_image(vellum::desktop_image(), "vellum-backup", argv);
  // Where a policy forbids running code from memory, the build's plain copy
  // of the desktop program beside this file still does the job.
  if (auto self = vellum::platform::executable_path(); self) {
    const auto beside = self->parent_path() / "vellum-backup-desktop";
    if (vellum::platform::path_exists_no_follow(beside)) (void)vellum::platform::exec_program_file(beside, argv);
  }
  std::fprintf(stderr, "vellum-backup: cannot start the desktop window: %s\n", error.c_str());
  return 1;
#elif defined(VELLUM_HEADLESS)
  // Instrumented and GTK-less builds carry the bridge only.
  std::fputs("vellum-backup: built without the desktop window; use --stdio\n", stderr);
  return 2;
#else
  return vellum::run_desktop(vellum::AppState::open(), argc, argv);
#endif
}
