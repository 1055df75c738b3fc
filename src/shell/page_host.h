#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "app/app_state.h"
#include "app/events.h"
#include "app/page_channel.h"

namespace vellum {

// The web view that shows the embedded page, and everything the page can
// reach: window.__VELLUM_HOST__ (installed by a user script at document
// start), the command table and the shell facilities. Every member
// function is main-thread-only; events() hands out the one thing other
// threads may use.
class PageHost : public std::enable_shared_from_this<PageHost> {
 public:
  // `watcher`, when given, hears every core event after the page does.
  static std::shared_ptr<PageHost> create(std::shared_ptr<AppState> state, GtkWindow* window,
                                          std::shared_ptr<EventSink> watcher = nullptr);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void load();
  // Core events for the page; emit() is safe from any thread.
  [[nodiscard]] std::shared_ptr<EventSink> events() const { return events_; }

 private:
  explicit PageHost(GtkWindow* window);
  void build_view();
  void register_message_handlers();
  void unregister_message_handlers();
  void on_message(const char* text);
  void handle_host_call(const Json& id, const std::string& name, const Json& args);
  void deliver_pending();
  void wake_from_any_thread();

  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);

  std::shared_ptr<PageChannel> channel_;
  std::shared_ptr<EventSink> events_;
  std::unique_ptr<CommandRunner> runner_;
  GtkWindow* window_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gulong message_signal_ = 0;
};

}  // namespace vellum
