#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace vellum {

// The application icon, embedded in the executable. Main thread only.

// The icon scaled to `size` pixels, or null; the caller owns the result.
GdkPixbuf* app_icon_pixbuf(int size);

// A copy of the icon as a PNG file in the user's runtime folder, for
// facilities that can only take a file (the tray host runs in another
// process). Empty when it cannot be written.
std::string app_icon_file();

}  // namespace vellum
