#include "shell/desktop_app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/autostart.h"
#include "app/scheduler.h"
#include "shell/app_icon.h"
#include "shell/attention_watch.h"
#include "shell/notifications.h"
#include "shell/page_host.h"
#include "shell/resume_watch.h"
#include "shell/tray.h"

namespace vellum {

namespace {

bool has_minimized_flag(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == kMinimizedFlag) return true;
  }
  return false;
}

GtkWindow* create_main_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), "Vellum Backup");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  GdkGeometry hints{};
  hints.min_width = 880;
  hints.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = app_icon_pixbuf(256)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  return GTK_WINDOW(window);
}

void show_main_window(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

// The program ends the moment the user asks: a backup in progress is cut
// off where it stands and nothing is torn down in order, so worker
// threads never meet half-destroyed globals.
[[noreturn]] void end_program() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int run_desktop(std::shared_ptr<AppState> state, int argc, char** argv) {
  // Read before GTK takes its own options out of argv.
  const bool minimized = has_minimized_flag(argc, argv);
  g_set_prgname("vellum-backup");
  g_set_application_name("Vellum Backup");
  // Unlike gtk_init_with_args, this leaves arguments it does not know alone.
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("vellum-backup: cannot open the display\n", stderr);
    return 1;
  }
  if (GdkPixbuf* icon = app_icon_pixbuf(256)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  init_notifications();

  GtkWindow* window = create_main_window();
  auto page = PageHost::create(state, window, watch_attention(state, window, [window] { show_main_window(window); }));
  gtk_container_add(GTK_CONTAINER(window), page->widget());
  gtk_widget_show(page->widget());
  // Closing the only window ends the program.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  page->load();

  // The setup step: tray, scheduler, and the window stays hidden for a
  // start at login. The window is only shown afterwards, so a hidden start
  // never flashes it on screen.
  const Status tray = build_tray(TrayActions{
      [window] { show_main_window(window); },
      [] { gtk_main_quit(); },
  });
  if (!tray) {
    std::fprintf(stderr, "vellum-backup: %s\n", tray.error().c_str());
    return 1;
  }
  try {
    auto wake = std::make_shared<SchedulerWake>();
    watch_resume([wake] { wake->request_catch_up(); });
    spawn_scheduler(state, page->events(), wake);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "vellum-backup: cannot start the scheduler: %s\n", ex.what());
    return 1;
  }
  if (!minimized) gtk_widget_show(GTK_WIDGET(window));

  gtk_main();
  end_program();
}

}  // namespace vellum
