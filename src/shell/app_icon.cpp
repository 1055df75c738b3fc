/*
 * Serves the application icon from the embedded GResource bundle, either as a pixbuf scaled to the
 * requested size or as a PNG file written under the user's runtime directory.
 */
#include "shell/app_icon.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

namespace vellum {

namespace {

constexpr const char* kIcon256 = "/com/vellum/backup/shell/vellum-backup-256.png";
constexpr const char* kIcon64 = "/com/vellum/backup/shell/vellum-backup-64.png";

}  // namespace

GdkPixbuf* app_icon_pixbuf(int size) {
  // Sizes up to 64 pixels scale from the 64-pixel image and larger ones from the 256-pixel image.
  const char* source = size <= 64 ? kIcon64 : kIcon256;
  return gdk_pixbuf_new_from_resource_at_scale(source, size, size, TRUE, nullptr);
}

// Rewrites the file on every call. Returns empty if the resource is missing, the private 0700
// folder cannot be made, or the write fails.
std::string app_icon_file() {
  GBytes* bytes = g_resources_lookup_data(kIcon256, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  gchar* dir = g_build_filename(g_get_user_runtime_dir(), "vellum-backup", nullptr);
  gchar* file = g_build_filename(dir, "vellum-backup.png", nullptr);
  std::string result;
  gsize size = 0;
  const auto* data = static_cast<const gchar*>(g_bytes_get_data(bytes, &size));
  if (g_mkdir_with_parents(dir, 0700) == 0 && g_file_set_contents(file, data, static_cast<gssize>(size), nullptr)) {
    result = file;
  }
  g_free(file);
  g_free(dir);
  g_bytes_unref(bytes);
  return result;
}

}  // namespace vellum
