#include "shell/desktop_app.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/commands/run_commands.h"
#include "app/desktop/autostart.h"
#include "app/ipc/command_route.h"
#include "shell/app_icon.h"
#include "shell/attention_watch.h"
#include "shell/messages.h"
#include "shell/notifications.h"
#include "shell/page_host.h"
#include "shell/quit_question.h"
#include "shell/resume_watch.h"
#include "shell/tray.h"

namespace vellum {

bool has_minimized_flag(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == kMinimizedFlag) return true;
  }
  return false;
}

namespace {

GtkWindow* create_main_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), shell_messages::kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  GdkGeometry hints{};
  hints.min_width = 880;
  hints.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = app_icon_pixbuf(256)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  // The page's colour rather than the theme's grey wherever the page has
  // not painted yet.
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window#main { background-color: ") + kPageBackground + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  return GTK_WINDOW(window);
}

// The window first appears when the page has something to show, or after
// kRevealLimitMs whatever the page does, and only for a start that is not
// hidden. Showing it from the tray earlier is the user's choice and fine.
constexpr guint kRevealLimitMs = 2000;

struct Reveal {
  GtkWindow* window;
  bool done = false;
};

void reveal_once(Reveal& reveal) {
  if (reveal.done) return;
  reveal.done = true;
  gtk_widget_show(GTK_WIDGET(reveal.window));
}

void show_main_window(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

// A copy checks for a cancel after every chunk (at most 256 KiB) and then
// removes its temporary file; this leaves it ample time for that on a slow
// disk, yet quitting still feels immediate.
constexpr std::chrono::milliseconds kQuitGrace{1500};

// The program ends the moment the user asks. A backup in progress is told
// to stop and given a moment to remove its half-written file, and is cut
// off where it stands after that; nothing is torn down in order, so worker
// threads never meet half-destroyed globals.
[[noreturn]] void end_program(const std::shared_ptr<OwnerSession>& session) {
  if (session && !cancel_and_wait_until_idle(*session->context.state, kQuitGrace)) {
    g_message("quit with a backup run still winding down");
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

// A client of another process asks nothing: its runs are that process's.
bool may_quit(GtkWindow* window, const CommandRoute& route) {
  const auto session = route.session();
  return !session || confirm_quit(window, *session->context.state);
}

}  // namespace

int run_desktop(const std::filesystem::path& data_dir, Claim claim, int argc, char** argv) {
  // Read before GTK takes its own options out of argv.
  const bool minimized = has_minimized_flag(argc, argv);
  g_set_prgname("vellum-backup");
  g_set_application_name(shell_messages::kWindowTitle);
  // Unlike gtk_init_with_args, this leaves arguments it does not know alone.
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs(shell_messages::kNoDisplay, stderr);
    return 1;
  }
  if (GdkPixbuf* icon = app_icon_pixbuf(256)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  init_notifications();

  GtkWindow* window = create_main_window();
  // A later start of the program asks this one to show its window; the
  // request comes on a socket thread and is carried out on this one. The
  // tray's reminders follow the session, which this process may only open
  // later, when the command-line run that owns the folder has ended.
  CommandRoute::Hooks hooks{
      [window] {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer w) -> gboolean {
              show_main_window(GTK_WINDOW(w));
              return G_SOURCE_REMOVE;
            },
            window, nullptr);
      },
      [window](const std::shared_ptr<OwnerSession>& session) {
        struct Owned {
          GtkWindow* window;
          std::shared_ptr<OwnerSession> session;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
              const auto* owned = static_cast<Owned*>(data);
              GtkWindow* w = owned->window;
              owned->session->hub->join(
                  watch_attention(owned->session->context.state, w, [w] { show_main_window(w); }));
              return G_SOURCE_REMOVE;
            },
            new Owned{window, session}, +[](gpointer data) { delete static_cast<Owned*>(data); });
      },
  };
  // Lives as long as the process, like the window.
  auto route = std::make_shared<CommandRoute>(data_dir, std::move(hooks));
  auto page =
      PageHost::create([route](std::string_view name, const Json& args) { return route->call(name, args); }, window);
  route->start(std::move(claim), page->events());
  gtk_container_add(GTK_CONTAINER(window), page->widget());
  gtk_widget_show(page->widget());
  // Closing the only window ends the program, once the user has said so
  // when that cancels a run (one of another process goes on).
  CommandRoute* routed = route.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer r) -> gboolean {
                     return may_quit(GTK_WINDOW(w), *static_cast<CommandRoute*>(r)) ? FALSE : TRUE;
                   }),
                   routed);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  page->load();

  // The setup step: tray, scheduler, and the window stays hidden for a
  // start at login. Nothing shows the window before the main loop runs,
  // and then only for a start that is not hidden.
  const Status tray = build_tray(TrayActions{
      [window] { show_main_window(window); },
      [window, routed] {
        if (!may_quit(window, *routed)) return;
        // Gone from the screen at once, while a run winds down.
        gtk_widget_hide(GTK_WIDGET(window));
        gdk_display_flush(gdk_display_get_default());
        gtk_main_quit();
      },
  });
  if (!tray) {
    std::fprintf(stderr, shell_messages::kTerminalError, tray.error().c_str());
    return 1;
  }
  watch_resume([routed] {
    if (auto session = routed->session()) session->wake->request_catch_up();
  });
  if (!minimized) {
    // Lives as long as the process, like the window.
    auto* reveal = new Reveal{window};
    page->on_ready([reveal] { reveal_once(*reveal); });
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kRevealLimitMs,
        [](gpointer data) -> gboolean {
          reveal_once(*static_cast<Reveal*>(data));
          return G_SOURCE_REMOVE;
        },
        reveal, nullptr);
  }

  gtk_main();
  end_program(routed->session());
}

}  // namespace vellum
