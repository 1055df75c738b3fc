#include "shell/notifications.h"

#include <libnotify/notify.h>

#include "shell/app_icon.h"

namespace vellum {

void init_notifications() { notify_init("Vellum Backup"); }

Status show_notification(const std::string& title, const std::string& body) {
  NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  if (GdkPixbuf* icon = app_icon_pixbuf(64)) {
    notify_notification_set_image_from_pixbuf(note, icon);
    g_object_unref(icon);
  }
  notify_notification_set_app_name(note, "Vellum Backup");
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(note, &error);
  g_object_unref(note);
  if (shown) return {};
  std::string text = error != nullptr ? error->message : "notification service unavailable";
  g_clear_error(&error);
  return fail(std::move(text));
}

}  // namespace vellum
