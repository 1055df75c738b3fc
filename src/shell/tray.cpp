#include "shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "shell/app_icon.h"
#include "shell/messages.h"

namespace vellum {

namespace {

// The one indicator; it lives as long as the process.
AppIndicator* g_indicator = nullptr;

void run_action(GtkMenuItem* /*item*/, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

void on_connection_changed(AppIndicator* /*indicator*/, gboolean connected, gpointer /*data*/) {
  if (connected) {
    g_debug("tray host connected");
  } else {
    // The indicator then falls back to the older XEmbed tray, if any.
    g_message("no StatusNotifier tray host; the icon goes to the XEmbed system tray if there is one");
  }
}

GtkWidget* menu_item(const char* label, std::function<void()> action) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  auto* closure = new std::function<void()>(std::move(action));
  g_object_set_data_full(G_OBJECT(item), "vellum-action", closure,
                         [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_signal_connect(item, "activate", G_CALLBACK(run_action), closure);
  gtk_widget_show(item);
  return item;
}

}  // namespace

Status build_tray(TrayActions actions) {
  GtkWidget* show = menu_item(shell_messages::kShowWindow, std::move(actions.show));
  GtkWidget* quit = menu_item(shell_messages::kQuit, std::move(actions.quit));
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);

  const std::string icon = app_icon_file();
  if (icon.empty()) return fail(shell_messages::kTrayIconNotWritten);
  // The icon is given as a file: the tray host cannot see resources
  // embedded in this process.
  AppIndicator* indicator =
      app_indicator_new("com.vellum.backup", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return fail(shell_messages::kTrayIconNotMade);
  app_indicator_set_title(indicator, shell_messages::kWindowTitle);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // Hosts that report a plain activation (middle click on most) show the
  // window, as a left click would; the menu item covers the rest.
  app_indicator_set_secondary_activate_target(indicator, show);
  g_signal_connect(indicator, "connection-changed", G_CALLBACK(on_connection_changed), nullptr);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  g_indicator = indicator;
  return {};
}

void set_tray_title(const std::string& title) {
  if (g_indicator != nullptr) app_indicator_set_title(g_indicator, title.c_str());
}

}  // namespace vellum
