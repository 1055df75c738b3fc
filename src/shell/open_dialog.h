#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellum {

// The native open dialog (through the desktop portal where there is one):
// one folder when `directory` is true, else one file. It starts near
// `current`, the value the page's field holds (see dialog_start_folder).
// `done` gets the chosen path, or nothing when the user cancels. Main
// thread only; `done` runs on the main thread later.
void open_path_dialog(GtkWindow* parent, bool directory, std::string_view current,
                      std::function<void(std::optional<std::string>)> done);

}  // namespace vellum
