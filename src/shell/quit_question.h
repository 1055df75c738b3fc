#pragma once

#include <gtk/gtk.h>

#include "app/app_state.h"

namespace vellum {

// Asks before the program ends while a backup or a restore runs: quitting
// cancels it. True when nothing runs or the user confirms; 取消 has the
// focus, so Enter alone keeps the program and its run going. Main thread
// only; blocks in a nested main loop until answered. `parent` may be
// hidden (a quit from the tray), and the question then stands alone.
bool confirm_quit(GtkWindow* parent, AppState& state);

}  // namespace vellum
