/*
 * Hosts the embedded page in a WebKit view and connects it to the program. The page posts JSON
 * requests through a script message handler; "invoke" requests go to the CommandRunner and "host"
 * requests go to a table of shell facilities. Answers and events go into a shared PageChannel,
 * whose wake callback may fire from any thread and schedules a main-thread drain. The drain
 * evaluates one batch of messages in the page at a time, at most once per interval, and the
 * completion reopens the gate and drains again. Navigation is held to the page's own URIs, and
 * other links go to the desktop only after a user gesture. A crashed web process is reloaded, but
 * not within ten seconds of the last reload. Build the host with create, then call load.
 */
#include "shell/page_host.h"

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/autostart.h"
#include "shell/bench_trace.h"
#include "shell/link_opener.h"
#include "shell/messages.h"
#include "shell/notifications.h"
#include "shell/open_dialog.h"
#include "shell/page_scheme.h"
#include "shell/script_dialog.h"

namespace vellum {

namespace {

// Names under which the page posts its requests and its ready signal, registered in
// register_message_handlers.
constexpr const char* kHandlerName = "vellumHost";
constexpr const char* kReadyHandlerName = "vellumReady";
// GResource path of the script injected at document start into the top frame of the page's own
// URIs.
constexpr const char* kHostScript = "/com/vellum/backup/shell/host.js";

// What one drain delivered, kept for the debug log once the page has run it.
struct Delivery {
  // Weak, so a completion arriving after the host is gone neither keeps it alive nor touches it.
  std::weak_ptr<PageHost> host;
  // One label per message, in delivery order, matched by index against the array the page returns.
  std::vector<std::string> labels;
};

// {"kind":"event","event":"done"} gives "event done"; any other message is taken as an answer, so
// {"id":7} gives "answer 7 ok".
std::string label_of(const Json& message) {
  if (message.value("kind", "") == "event") return "event " + message.value("event", "");
  return "answer " + message["id"].dump() + (message.contains("error") ? " error" : " ok");
}

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the pointer released in deliver_pending, so every return path frees
  // it.
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  if (BenchTrace* trace = BenchTrace::get()) trace->mark("delivered " + std::to_string(delivery->labels.size()));
  // The gate is reopened before the result is examined, so a failed evaluation still lets the next
  // batch go.
  if (auto host = delivery->host.lock()) host->on_batch_taken();
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    g_debug("page did not take %zu message(s): %s", delivery->labels.size(), error->message);
    g_clear_error(&error);
    return;
  }
  // A non-array result is logged as the page having no host yet; those messages are not sent
  // again.
  if (jsc_value_is_array(value)) {
    for (guint i = 0; i < delivery->labels.size(); ++i) {
      JSCValue* heard = jsc_value_object_get_property_at_index(value, i);
      g_debug("delivered %s, heard by %d", delivery->labels[i].c_str(), jsc_value_to_int32(heard));
      g_object_unref(heard);
    }
  } else {
    g_debug("page has no host yet; dropped %zu message(s)", delivery->labels.size());
  }
  g_object_unref(value);
}

// Navigation never leaves the embedded page. Links the page opens go to
// the desktop when they are web, mail or phone links.
gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer /*self*/) {
  // Responses are left to WebKit's default handling; only navigations and new-window requests are
  // decided here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a navigation in the view itself to the page's own URI is allowed; a new-window request is
  // ignored even for a page URI.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Ignored links go outside only when the user clicked them, so a script cannot start handlers on
  // its own; open_link still applies its scheme check.
  if (uri != nullptr && webkit_navigation_action_is_user_gesture(action)) {
    if (auto opened = open_link(uri); !opened) g_message("link not opened: %s", opened.error().c_str());
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer /*self*/) {
  // A crashed page would leave a blank window with no way back, so it is
  // started again; but not over and over when it crashes right away.
  static gint64 last_reload_us = 0;
  const gint64 now_us = g_get_monotonic_time();
  // Example: a reload at 100 s and another crash at 105 s gives 5 s, under 10 s, so the window
  // stays blank; a crash at 111 s would reload again.
  if (last_reload_us != 0 && now_us - last_reload_us < 10 * G_USEC_PER_SEC) {
    g_warning("the page's web process ended again (%d); not reloading", static_cast<int>(reason));
    return;
  }
  last_reload_us = now_us;
  g_warning("the page's web process ended (%d); reloading", static_cast<int>(reason));
  webkit_web_view_load_uri(view, kPageEntry);
}

void on_load_failed_logged(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, gchar* uri, GError* error,
                           gpointer /*self*/) {
  g_warning("cannot load %s: %s", uri, error->message);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer /*self*/) {
  if (event == WEBKIT_LOAD_FINISHED) g_debug("page loaded: %s", webkit_web_view_get_uri(view));
}

}  // namespace

PageHost::PageHost(GtkWindow* window) : window_(window) {}

std::shared_ptr<PageHost> PageHost::create(CommandRunner::Dispatch dispatch, GtkWindow* window) {
  // Held by a shared_ptr from the start, which weak_from_this in schedule_delivery and
  // deliver_pending relies on.
  std::shared_ptr<PageHost> host(new PageHost(window));
  std::weak_ptr<PageHost> weak = host;
  // The wake callback captures only a weak pointer, so a wake after destruction does nothing.
  host->channel_ = std::make_shared<PageChannel>([weak] {
    if (auto self = weak.lock()) self->wake_from_any_thread();
  });
  host->events_ = std::make_shared<PageEventSink>(host->channel_);
  if (BenchTrace* trace = BenchTrace::get()) {
    // Under a bench trace, events also go to the trace's watcher besides the channel.
    host->events_ = std::make_shared<TeeEventSink>(host->events_, trace->core_watcher());
  }
  // The runner is given the same channel, so its messages join the queue that the host calls
  // answer into.
  host->runner_ = std::make_unique<CommandRunner>(std::move(dispatch), host->channel_);
  // The view comes last: its message handlers pass this host to callbacks that use the channel and
  // runner made above.
  host->build_view();
  return host;
}

PageHost::~PageHost() {
  // Handlers are removed first, so no script message reaches this host while it is being
  // destroyed.
  unregister_message_handlers();
  if (view_ != nullptr) g_object_unref(view_);
  if (content_ != nullptr) g_object_unref(content_);
}

void PageHost::build_view() {
  // An ephemeral context keeps no website data on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  register_page_scheme(context);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  content_ = webkit_user_content_manager_new();
  GBytes* script = g_resources_lookup_data(kHostScript, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (script != nullptr) {
    const std::string source(static_cast<const char*>(g_bytes_get_data(script, nullptr)), g_bytes_get_size(script));
    // Injection is limited to the app's own scheme, so other content loaded into the frame does
    // not get the host script.
    const gchar* allow[] = {"vellum://app/*", nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
    g_bytes_unref(script);
  } else {
    g_warning("the host script is missing from the executable");
  }
  // Registered on the content manager before the view is created from it.
  register_message_handlers();
  if (BenchTrace* trace = BenchTrace::get()) trace->watch_page(content_);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
  g_object_unref(context);  // the view keeps it
  // Our own reference: late deliveries may still name the view while the
  // window that holds it is being destroyed.
  g_object_ref_sink(view_);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // The page is a plain form UI. With GPU compositing, virtual displays and
  // some drivers leave the view painted once and never updated, so it is
  // drawn in software.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GdkRGBA background{};
  // A kPageBackground that cannot be parsed leaves WebKit's default background.
  if (gdk_rgba_parse(&background, kPageBackground)) webkit_web_view_set_background_color(view_, &background);
  use_program_script_dialogs(view_, window_);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed_logged), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

namespace {

// The named detail of script-message-received is connected before registering, and the id is kept
// for unregister_handler. A failed registration only warns; the id is still returned.
gulong register_handler(WebKitUserContentManager* content, const char* name, GCallback callback, gpointer self) {
  const std::string signal = std::string("script-message-received::") + name;
  const gulong id = g_signal_connect(content, signal.c_str(), callback, self);
  if (!webkit_user_content_manager_register_script_message_handler(content, name)) {
    g_warning("cannot register the page's message handler %s", name);
  }
  return id;
}

void unregister_handler(WebKitUserContentManager* content, const char* name, gulong& signal) {
  // A zero id marks a handler already removed, so a second call does nothing.
  if (signal == 0) return;
  webkit_user_content_manager_unregister_script_message_handler(content, name);
  g_signal_handler_disconnect(content, signal);
  signal = 0;
}

}  // namespace

void PageHost::register_message_handlers() {
  message_signal_ = register_handler(content_, kHandlerName, G_CALLBACK(on_script_message), this);
  ready_signal_ = register_handler(content_, kReadyHandlerName, G_CALLBACK(on_ready_message), this);
}

void PageHost::unregister_message_handlers() {
  // Also runs from the destructor, where content_ may never have been built.
  if (content_ == nullptr) return;
  unregister_handler(content_, kHandlerName, message_signal_);
  unregister_handler(content_, kReadyHandlerName, ready_signal_);
}

void PageHost::load() { webkit_web_view_load_uri(view_, kPageEntry); }

void PageHost::on_script_message(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result, gpointer self) {
  auto* host = static_cast<PageHost*>(self);
  // Only the embedded page may talk to the host, whatever else gets loaded.
  const char* uri = webkit_web_view_get_uri(host->view_);
  // Uses the view's current URI, so messages are dropped once the view shows anything but the
  // page.
  if (!is_page_uri(uri)) {
    g_warning("ignored a host message from %s", uri != nullptr ? uri : "(no page)");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Requests arrive as JSON text; any other value type is silently dropped.
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  host->on_message(text);
  g_free(text);
}

void PageHost::on_ready_message(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result, gpointer self) {
  auto* host = static_cast<PageHost*>(self);
  // The ready payload is only logged; ready_, when set, is called with no arguments.
  if (!is_page_uri(webkit_web_view_get_uri(host->view_))) return;
  gchar* visibility = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  g_debug("page ready (%s)", visibility);
  g_free(visibility);
  if (host->ready_) host->ready_();
}

void PageHost::on_message(const char* text) {
  Json id;
  // parse_page_request may fill id even when it fails, so a malformed request with a readable id
  // gets an error answer; one without an id is dropped, since no answer could be matched.
  auto request = parse_page_request(text, id);
  if (!request) {
    if (!id.is_null()) channel_->post(answer_message(id, fail(request.error())));
    return;
  }
  g_debug("page call %s: %s %s", request->id.dump().c_str(), request->type.c_str(), request->name.c_str());
  if (BenchTrace* trace = BenchTrace::get()) trace->mark("call " + request->name);
  // invoke goes to the CommandRunner; host calls are looked up in kFacilities; any other type is
  // answered with an error.
  if (request->type == "invoke") {
    runner_->invoke(request->id, std::move(request->name), std::move(request->args));
  } else if (request->type == "host") {
    handle_host_call(request->id, request->name, request->args);
  } else {
    channel_->post(answer_message(request->id, fail(shell_messages::unknown_request_type(request->type))));
  }
}

namespace {

using Reply = std::function<void(Result<Json>)>;

std::string text_arg(const Json& args, const char* key) {
  const auto it = args.find(key);
  // A missing or non-string key yields an empty string rather than a failure.
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Success becomes a JSON null result; a failure keeps its text.
Result<Json> done(const Status& st) { return st ? Result<Json>(nullptr) : Result<Json>(fail(st.error())); }

// The shell's facilities the page may call, by the name host.js uses. Each
// answers through `reply`, at once or later (the open dialog).
struct Facility {
  std::string_view name;
  void (*call)(GtkWindow* window, const Json& args, const Reply& reply);
};

// Searched in order by exact name in handle_host_call; a name absent here is answered as an
// unknown host call.
constexpr Facility kFacilities[] = {
    {"dialog.open",
     [](GtkWindow* window, const Json& args, const Reply& reply) {
       const auto it = args.find("directory");
       // Anything but a JSON true opens a file chooser, including a missing key or "true" given as
       // text.
       const bool directory = it != args.end() && it->is_boolean() && it->get<bool>();
       open_path_dialog(window, directory, text_arg(args, "defaultPath"),
                        [reply](std::optional<std::string> path) { reply(path ? Json(*path) : Json(nullptr)); });
     }},
    {"notification.send",
     [](GtkWindow* /*window*/, const Json& args, const Reply& reply) {
       // When no service answers, the failure is logged and still sent back to the page.
       const Status shown = show_notification(text_arg(args, "title"), text_arg(args, "body"));
       if (!shown) g_message("notification not shown: %s", shown.error().c_str());
       g_debug("notification requested: %s", text_arg(args, "title").c_str());
       reply(done(shown));
     }},
    {"autostart.isEnabled",
     [](GtkWindow* /*window*/, const Json& /*args*/, const Reply& reply) {
       const auto enabled = autostart_enabled();
       // Answers the autostart state as a JSON boolean, or the failure's text.
       reply(enabled ? Result<Json>(*enabled) : Result<Json>(fail(enabled.error())));
     }},
    {"autostart.enable",
     [](GtkWindow* /*window*/, const Json& /*args*/, const Reply& reply) { reply(done(enable_autostart())); }},
    {"autostart.disable",
     [](GtkWindow* /*window*/, const Json& /*args*/, const Reply& reply) { reply(done(disable_autostart())); }},
    {"openUrl", [](GtkWindow* /*window*/, const Json& args,
                   const Reply& reply) { reply(done(open_link(text_arg(args, "url")))); }},
    {"openFolder", [](GtkWindow* /*window*/, const Json& args,
                      const Reply& reply) { reply(done(open_folder(text_arg(args, "path")))); }},
};

}  // namespace

void PageHost::handle_host_call(const Json& id, const std::string& name, const Json& args) {
  // Captures the channel and id by value, so a copy stays usable when a facility answers later, as
  // the open dialog does.
  const Reply reply = [channel = channel_, id](Result<Json> result) { channel->post(answer_message(id, result)); };
  for (const auto& facility : kFacilities) {
    if (facility.name == name) {
      facility.call(window_, args, reply);
      return;
    }
  }
  reply(fail(shell_messages::unknown_host_call(name)));
}

// Only adds an idle source, which may be done from any thread; the drain itself runs on the main
// loop.
void PageHost::wake_from_any_thread() { schedule_delivery(0); }

void PageHost::schedule_delivery(guint delay_ms) {
  // The closure holds a weak reference, freed by the destroy-notify, so a
  // late wake after the host is gone does nothing.
  auto* weak = new std::weak_ptr<PageHost>(weak_from_this());
  const auto run = [](gpointer data) -> gboolean {
    if (auto self = static_cast<std::weak_ptr<PageHost>*>(data)->lock()) self->deliver_pending();
    return G_SOURCE_REMOVE;
  };
  const auto release = [](gpointer data) { delete static_cast<std::weak_ptr<PageHost>*>(data); };
  // Zero delay uses an idle source; any other value uses a one-shot timeout of that many
  // milliseconds.
  if (delay_ms == 0) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run, weak, release);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run, weak, release);
  }
}

void PageHost::deliver_pending() {
  // One batch at a time, and at most one per interval: while the page is
  // busy with one, the channel keeps coalescing progress into the next, so
  // the page always gets the newest counts instead of a queue of stale ones.
  if (in_flight_) return;
  const gint64 now_us = g_get_monotonic_time();
  // Example: with kDeliveryIntervalMs at 50, a last delivery at 1 000 000 µs and now at 1 020 000
  // µs, wait_us is 30 000, so a 30 ms timer follows.
  const gint64 wait_us = last_delivery_us_ + kDeliveryIntervalMs * 1000 - now_us;
  // Only an empty queue wakes this, and the queue stays full while it
  // waits, so there is never more than one timer.
  if (last_delivery_us_ != 0 && wait_us > 0) {
    // Rounds up, so 1 µs left becomes 1 ms and the timer never fires before the interval ends.
    schedule_delivery(static_cast<guint>((wait_us + 999) / 1000));
    return;
  }
  auto messages = channel_->take_all();
  // An empty queue leaves last_delivery_us_ unchanged, so the interval still counts from the last
  // real batch.
  if (messages.empty()) return;
  last_delivery_us_ = now_us;
  auto delivery = std::make_unique<Delivery>();
  delivery->host = weak_from_this();
  // Labels are taken before the messages are moved into the script.
  for (const auto& m : messages) delivery->labels.push_back(label_of(m));
  const std::string script = delivery_script(std::move(messages));
  if (BenchTrace* trace = BenchTrace::get()) trace->mark("deliver " + std::to_string(script.size()));
  // Cleared only through on_batch_taken, from on_delivered, and only if this host still exists
  // then.
  in_flight_ = true;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_delivered, delivery.release());
}

void PageHost::on_batch_taken() {
  in_flight_ = false;
  // Whatever arrived meanwhile found the queue full and woke nobody.
  schedule_delivery(0);
}

}  // namespace vellum
