// Entry point of vellum-backup-desktop, the window and tray program. Users
// start it through vellum-backup, which replaces itself with this file.
#include "app/app_state.h"
#include "platform/process.h"
#include "shell/desktop_app.h"

int main(int argc, char** argv) {
  // Process lists show the name users know.
  vellum::platform::set_process_name("vellum-backup");
  return vellum::run_desktop(vellum::AppState::open(), argc, argv);
}
