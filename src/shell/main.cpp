// Entry point of vellum-backup-desktop, the window and tray program. Users
// start it through vellum-backup, which replaces itself with this file.
#include <cstdio>

#include "app/ipc/owner.h"
#include "platform/process.h"
#include "shell/desktop_app.h"
#include "shell/messages.h"
#include "store/config_store.h"

int main(int argc, char** argv) {
  // Process lists show the name users know.
  vellum::platform::set_process_name("vellum-backup");
  vellum::platform::raise_open_file_limit();
  const bool minimized = vellum::has_minimized_flag(argc, argv);
  // Settled before GTK loads anything: a second start only hands over.
  const auto data_dir = vellum::choose_data_dir();
  auto claim = vellum::claim_for_window(data_dir, !minimized);
  if (!claim) {
    std::fprintf(stderr, vellum::shell_messages::kTerminalError, claim.error().c_str());
    return 1;
  }
  if (!*claim) return 0;  // the window that owns the folder shows itself
  if (std::holds_alternative<vellum::OwnerLink>(**claim))
    std::fputs(vellum::shell_messages::kCommandLineRunOwns, stderr);
  return vellum::run_desktop(data_dir, std::move(**claim), argc, argv);
}
