#include "shell/notifications.h"

#include <libnotify/notify.h>

#include "shell/app_icon.h"
#include "shell/messages.h"

namespace vellum {

void init_notifications() { notify_init(shell_messages::kWindowTitle); }

namespace {

NotifyNotification* new_notification(const std::string& title, const std::string& body) {
  NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  if (GdkPixbuf* icon = app_icon_pixbuf(64)) {
    notify_notification_set_image_from_pixbuf(note, icon);
    g_object_unref(icon);
  }
  notify_notification_set_app_name(note, shell_messages::kWindowTitle);
  return note;
}

// Shows the notification and drops the caller's reference to it.
Status show_and_release(NotifyNotification* note) {
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(note, &error);
  g_object_unref(note);
  if (shown) return {};
  std::string text = error != nullptr ? error->message : "notification service unavailable";
  g_clear_error(&error);
  return fail(std::move(text));
}

}  // namespace

Status show_notification(const std::string& title, const std::string& body) {
  return show_and_release(new_notification(title, body));
}

Status show_notification(const std::string& title, const std::string& body, std::function<void()> on_click) {
  NotifyNotification* note = new_notification(title, body);
  auto* closure = new std::function<void()>(std::move(on_click));
  notify_notification_add_action(
      note, "default", shell_messages::kSeeResult,
      [](NotifyNotification* /*note*/, char* /*action*/, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
      },
      closure, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // The action is only heard while the notification object lives: it keeps
  // a reference of its own until the service reports it closed.
  g_object_ref(note);
  g_signal_connect(note, "closed", G_CALLBACK(+[](NotifyNotification* n, gpointer) { g_object_unref(n); }), nullptr);
  const Status shown = show_and_release(note);
  if (!shown) g_object_unref(note);
  return shown;
}

}  // namespace vellum
