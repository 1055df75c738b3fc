/*
 * Subscribes to logind's PrepareForSleep signal on the system bus and runs the caller's closure
 * each time the signal reports a wake. The bus is fetched asynchronously. The closure is a heap
 * copy that on_bus either deletes, when no bus is available, or hands to the subscription for the
 * rest of the process.
 */
#include "shell/resume_watch.h"

#include <gio/gio.h>

namespace vellum {

namespace {

void on_prepare_for_sleep(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/,
                          const gchar* /*interface*/, const gchar* /*signal*/, GVariant* parameters, gpointer data) {
  // A signal with any other argument shape is ignored. The flag is true just before sleep and
  // false after waking, and only false runs the closure.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = TRUE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  if (going_to_sleep) return;
  g_debug("resumed from suspend");
  (*static_cast<std::function<void()>*>(data))();
}

void on_bus(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  auto* on_resume = static_cast<std::function<void()>*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_debug("no system bus, resume from suspend is seen by the clock only: %s", error->message);
    g_clear_error(&error);
    delete on_resume;
    return;
  }
  // The connection and the closure stay for the life of the process.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                     "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep,
                                     on_resume, nullptr);
}

}  // namespace

void watch_resume(std::function<void()> on_resume) {
  // on_bus takes ownership of this heap copy; the call returns before the bus is known.
  g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_bus, new std::function<void()>(std::move(on_resume)));
}

}  // namespace vellum
