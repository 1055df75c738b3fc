/*
 * Keeps the tray title and failure notifications current from the core's events. A shared Watch
 * holds the app state, the window and the show callback. AttentionSink is fed from worker threads
 * and hands work to the main loop through idle callbacks, so GTK is touched there only. Each
 * queued callback owns its own shared_ptr to the Watch, freed by the source's destroy function, so
 * the Watch outlives every pending job. percent is the only field written off the main thread,
 * hence atomic.
 */
#include "shell/attention_watch.h"

#include <atomic>
#include <optional>
#include <string_view>

#include "app/desktop/attention.h"
#include "shell/notifications.h"
#include "shell/tray.h"

namespace vellum {

namespace {

struct Watch {
  std::shared_ptr<AppState> state;
  GtkWindow* window = nullptr;
  std::function<void()> show;
  // The running backup's share in percent; -1 between runs.
  mutable std::atomic<int> percent{-1};

  void refresh_tray_title() const {
    std::size_t stale = 0;
    // If the configuration cannot be locked, the title counts no stale backups.
    if (auto cfg = state->config.lock()) stale = stale_count((*cfg)->tasks, platform::now_wall());
    const int shown = percent.load();
    const std::string title = tray_title(stale);
    set_tray_title(shown < 0 ? title : running_tray_title(title, shown));
  }

  [[nodiscard]] bool window_out_of_sight() const {
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) return true;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // A window that is visible but not yet realized counts as in sight.
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }

  // After a run: its task's marks changed, and it may need telling.
  void after_run(const std::optional<RunAlert>& alert) const {
    refresh_tray_title();
    // A notification is sent only when there is an alert and the window is hidden or minimised.
    if (!alert || !window_out_of_sight()) return;
    if (auto shown = show_notification(alert->title, alert->body, show); !shown) {
      g_message("failure notification not shown: %s", shown.error().c_str());
    }
  }
};

class AttentionSink final : public EventSink {
 public:
  explicit AttentionSink(std::shared_ptr<const Watch> watch) : watch_(std::move(watch)) {}

  void emit(std::string_view event, const Json& payload) override {
    if (event != "backup-summary") return;
    // Reset before queueing, so the refresh drops the percentage from the title.
    watch_->percent = -1;
    struct Job {
      std::shared_ptr<const Watch> watch;
      std::optional<RunAlert> alert;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const auto* job = static_cast<Job*>(data);
          job->watch->after_run(job->alert);
          return G_SOURCE_REMOVE;
        },
        new Job{watch_, run_alert(payload)}, [](gpointer data) { delete static_cast<Job*>(data); });
  }
  // A backup sends one per item: only a new whole percent reaches the
  // main thread, and no payload is built. (A restore is followed in its
  // dialog.)
  void emit_progress(std::string_view event, const BackupProgress& progress) override {
    if (event != "backup-progress") return;
    const auto percent = progress_percent(progress);
    // exchange stores the new value and compares it with the old one. For events at 41, 41, 42,
    // only the first 41 and the 42 queue a refresh.
    if (!percent || watch_->percent.exchange(*percent) == *percent) return;
    refresh_later();
  }
  [[nodiscard]] bool has_listeners() const override { return false; }

 private:
  void refresh_later() const {
    using Held = std::shared_ptr<const Watch>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          (*static_cast<Held*>(data))->refresh_tray_title();
          return G_SOURCE_REMOVE;
        },
        new Held(watch_), [](gpointer data) { delete static_cast<Held*>(data); });
  }

  std::shared_ptr<const Watch> watch_;
};

}  // namespace

std::shared_ptr<EventSink> watch_attention(std::shared_ptr<AppState> state, GtkWindow* window,
                                           std::function<void()> show) {
  auto made = std::make_shared<Watch>();
  made->state = std::move(state);
  made->window = window;
  made->show = std::move(show);
  std::shared_ptr<const Watch> watch = std::move(made);
  using Held = std::shared_ptr<const Watch>;
  const auto refresh = [](gpointer data) -> gboolean {
    (*static_cast<Held*>(data))->refresh_tray_title();
    return G_SOURCE_CONTINUE;
  };
  const auto release = [](gpointer data) { delete static_cast<Held*>(data); };
  // Once the main loop runs (the tray exists by then), and every minute
  // after: a backup goes stale with time alone.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<Held*>(data))->refresh_tray_title();
        return G_SOURCE_REMOVE;
      },
      new Held(watch), release);
  // Repeats every 60 seconds for the life of the loop; its held reference is released only if the
  // source is removed.
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT_IDLE, 60, refresh, new Held(watch), release);
  return std::make_shared<AttentionSink>(std::move(watch));
}

}  // namespace vellum
