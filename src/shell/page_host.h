#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "app/ipc/events.h"
#include "app/ipc/page_channel.h"

namespace vellum {

// The colour under the page: the base of its body background
// (ui/src/styles.css), so the window and the view never show another one
// before the page has painted.
inline constexpr const char* kPageBackground = "#f4f6ff";

// The web view that shows the embedded page, and everything the page can
// reach: window.__VELLUM_HOST__ (installed by a user script at document
// start), the command table and the shell facilities. Every member
// function is main-thread-only; the page's event sink, joined to the
// owner's hub, is the one thing other threads reach.
class PageHost : public std::enable_shared_from_this<PageHost> {
 public:
  // The page's commands go to `dispatch` (the local command table or the
  // folder's owner); the core's events reach the page through events().
  static std::shared_ptr<PageHost> create(CommandRunner::Dispatch dispatch, GtkWindow* window);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(view_); }
  // The page's ear for the core's events; safe from any thread.
  [[nodiscard]] const std::shared_ptr<EventSink>& events() const { return events_; }
  void load();
  // Called once per page load, when the page has something to show: it is
  // loaded and its first calls are answered.
  void on_ready(std::function<void()> callback) { ready_ = std::move(callback); }
  // The page has run the batch last handed to it (or failed to).
  void on_batch_taken();

 private:
  explicit PageHost(GtkWindow* window);
  void build_view();
  void register_message_handlers();
  void unregister_message_handlers();
  void on_message(const char* text);
  void handle_host_call(const Json& id, const std::string& name, const Json& args);
  void deliver_pending();
  void wake_from_any_thread();
  void schedule_delivery(guint delay_ms);

  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static void on_ready_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);

  std::shared_ptr<PageChannel> channel_;
  std::shared_ptr<EventSink> events_;
  std::unique_ptr<CommandRunner> runner_;
  GtkWindow* window_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gulong message_signal_ = 0;
  static constexpr gint64 kDeliveryIntervalMs = 50;
  gint64 last_delivery_us_ = 0;
  bool in_flight_ = false;
  gulong ready_signal_ = 0;
  std::function<void()> ready_;
};

}  // namespace vellum
