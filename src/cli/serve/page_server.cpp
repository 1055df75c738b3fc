#include "cli/serve/page_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands/command_table.h"
#include "app/desktop/page_types.h"
#include "app/ipc/event_hub.h"
#include "app/ipc/events.h"
#include "app/ipc/page_channel.h"
#include "app/ipc/wire.h"
#include "cli/serve/page_files.h"
#include "cli/serve/serve_rules.h"
#include "platform/local_socket.h"
#include "store/json.h"
#include "text/result.h"

namespace vellum::serve {

namespace {

constexpr const char* kHostScriptPath = "/vellum-host.js";
constexpr const char* kSignInPage = "/vellum-sign-in.html";
constexpr const char* kSignInScript = "/vellum-sign-in.js";
constexpr const char* kTokenHeader = "X-Vellum-Token";
// Larger than any command's arguments (a task with thousands of exclude
// patterns is some hundred kilobytes); beyond it the answer is 413.
constexpr std::size_t kMaxBody = std::size_t{4} << 20U;
// Each event stream and each command in flight holds one; the browser opens
// at most six connections per server.
constexpr std::size_t kWorkers = 64;
// A stream without events sends a comment this often, so that a closed
// page is noticed and its listener leaves.
constexpr auto kStreamQuiet = std::chrono::seconds(10);

// 'unsafe-inline' for styles only: the page's framework sets style
// attributes. Nothing is loaded from, sent to or framed by anywhere else.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace

// The core's events for every open page, each numbered: an answer carries
// the number of the last event before it, so the page can hold the answer
// until its stream has brought that event (a run's summary reaches the page
// before the run's answer, as in the window).
class EventStreams final : public EventSink {
 public:
  struct Client {
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    std::shared_ptr<PageChannel> channel;
  };

  std::shared_ptr<Client> join() {
    auto client = std::make_shared<Client>();
    std::weak_ptr<Client> weak = client;
    client->channel = std::make_shared<PageChannel>([weak] {
      if (auto c = weak.lock()) {
        const std::lock_guard<std::mutex> guard(c->mutex);
        c->woken = true;
        c->wake.notify_all();
      }
    });
    const std::lock_guard<std::mutex> guard(mutex_);
    clients_.push_back(client);
    return client;
  }

  void leave(const std::shared_ptr<Client>& client) {
    const std::lock_guard<std::mutex> guard(mutex_);
    std::erase(clients_, client);
  }

  // Waits for events, at most `quiet` or until closed.
  std::vector<Json> wait(Client& client, std::chrono::milliseconds quiet) {
    std::unique_lock<std::mutex> lock(client.mutex);
    client.wake.wait_for(lock, quiet, [&] { return client.woken || closed_.load(); });
    client.woken = false;
    lock.unlock();
    return client.channel->take_all();
  }

  void close() {
    closed_ = true;
    const std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& c : clients_) {
      const std::lock_guard<std::mutex> client_guard(c->mutex);
      c->wake.notify_all();
    }
  }
  [[nodiscard]] bool closed() const { return closed_.load(); }

  [[nodiscard]] std::uint64_t last_number() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return number_;
  }

  void emit(std::string_view event, const Json& payload) override {
    const std::lock_guard<std::mutex> guard(mutex_);
    Json message = event_message(event, payload);
    message["seq"] = ++number_;
    for (const auto& c : clients_) c->channel->post(message);
  }
  [[nodiscard]] bool has_listeners() const override {
    const std::lock_guard<std::mutex> guard(mutex_);
    return !clients_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::uint64_t number_ = 0;
  std::atomic<bool> closed_{false};
};

namespace {

void refuse(httplib::Response& res, int status) {
  res.status = status;
  res.set_content("", "text/plain");
}

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump_line(body), "application/json");
}

void send_file(httplib::Response& res, const EmbeddedFile& file) {
  res.status = 200;
  res.set_content(std::string(file.bytes), page_content_type(file.path));
}

// The sign-in page and its script are the only files served without the
// token: they hold nothing but the code that trades the link's fragment
// for the cookie.
bool is_open_path(const httplib::Request& req) {
  if (req.method == "GET") {
    return req.path == "/" || req.path == "/index.html" || req.path == kSignInScript;
  }
  return req.method == "POST" && req.path == "/api/session";
}

}  // namespace

PageServer::PageServer(CommandContext ctx, std::string token)
    : ctx_(std::move(ctx)), token_(std::move(token)), streams_(std::make_shared<EventStreams>()) {}

PageServer::~PageServer() { stop(); }

void PageServer::configure(httplib::Server& server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // The socket is remembered to lengthen its queue once the library has made it listen.
  server.set_socket_options([this, at = &server](socket_t socket) {
    platform::keep_port_to_itself(socket);
    const std::lock_guard<std::mutex> guard(sockets_mutex_);
    sockets_[at] = socket;
  });
  server.set_payload_max_length(kMaxBody);
  server.set_keep_alive_timeout(2);
  server.set_default_headers({
      {"Content-Security-Policy", kContentSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  });

  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    const std::string host = req.get_header_value("Host");
    if (!is_own_host(host, port_)) {
      refuse(res, 403);
      return R::Handled;
    }
    const bool by_header = same_token(req.get_header_value(kTokenHeader), token_);
    const bool by_cookie = same_token(cookie_value(req.get_header_value("Cookie"), cookie_name(port_)), token_);
    const bool signed_in = by_header || by_cookie;
    if (!signed_in && !is_open_path(req)) {
      refuse(res, 401);
      return R::Handled;
    }
    // Reading is all another origin may ask for; a page elsewhere that
    // makes the browser post here (with the cookie) is refused.
    if (req.method != "GET" && req.method != "HEAD" && !is_own_origin(req.get_header_value("Origin"), host)) {
      refuse(res, 403);
      return R::Handled;
    }
    if (!signed_in && req.method == "GET" && req.path != kSignInScript) {
      send_file(res, *find_file(serve_files(), kSignInPage));
      return R::Handled;
    }
    return R::Unhandled;
  });

  server.Post("/api/session", [this](const httplib::Request& req, httplib::Response& res) {
    if (!same_token(req.get_header_value(kTokenHeader), token_)) {
      refuse(res, 401);
      return;
    }
    res.status = 204;
    res.set_header("Set-Cookie", cookie_name(port_) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
  });

  server.Post("/api/invoke", [this](const httplib::Request& req, httplib::Response& res) {
    Json id;
    auto request = parse_request(req.body, kStdioRequest, id);
    if (!request) {
      send_json(res, 400, Json{{"error", request.error()}});
      return;
    }
    const Result<Json> result = dispatch_command(ctx_, request->name, request->args);
    Json answer = Json::object();
    if (result) {
      answer["ok"] = *result;
    } else {
      answer["error"] = result.error();
    }
    answer["seq"] = streams_->last_number();
    send_json(res, 200, answer);
  });

  server.Get("/api/events", [this](const httplib::Request& /*req*/, httplib::Response& res) {
    auto client = streams_->join();
    auto streams = streams_;
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream",
        [streams, client, first](std::size_t /*offset*/, httplib::DataSink& sink) {
          std::string out;
          if (*first) {
            *first = false;
            // The stream is open from here on: the page may wait for it.
            out = "retry: 1000\ndata: " + dump_line(Json{{"seq", streams->last_number()}}) + "\n\n";
          } else {
            const auto messages = streams->wait(*client, kStreamQuiet);
            if (streams->closed()) {
              sink.done();
              return true;
            }
            for (const auto& m : messages) out += "data: " + dump_line(m) + "\n\n";
            if (out.empty()) out = ": quiet\n\n";
          }
          return sink.write(out.data(), out.size());
        },
        [streams, client](bool /*done*/) { streams->leave(client); });
  });

  server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/" || req.path == "/index.html") {
      const std::string html = with_host_script(find_file(page_files(), "/index.html")->bytes, kHostScriptPath);
      res.status = 200;
      res.set_content(html, "text/html; charset=utf-8");
      return;
    }
    const EmbeddedFile* file = req.path == kHostScriptPath || req.path == kSignInScript
                                   ? find_file(serve_files(), req.path)
                                   : find_file(page_files(), req.path);
    if (file == nullptr) {
      refuse(res, 404);
      return;
    }
    send_file(res, *file);
  });
}

Result<std::unique_ptr<PageServer>> PageServer::start(CommandContext ctx, const std::shared_ptr<EventHub>& hub,
                                                      int port, std::string token) {
  std::unique_ptr<PageServer> self(new PageServer(std::move(ctx), std::move(token)));
  auto v4 = std::make_unique<httplib::Server>();
  self->configure(*v4);
  if (port == 0) {
    self->port_ = v4->bind_to_any_port("127.0.0.1");
    if (self->port_ <= 0) return fail("cannot listen on 127.0.0.1");
  } else {
    if (!v4->bind_to_port("127.0.0.1", port)) return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    self->port_ = port;
  }
  self->lengthen_queue(*v4);
  self->servers_.push_back(std::move(v4));
  // ::1 on the same port where the system has IPv6; without it 127.0.0.1 serves alone.
  auto v6 = std::make_unique<httplib::Server>();
  self->configure(*v6);
  if (v6->bind_to_port("::1", self->port_)) {
    self->lengthen_queue(*v6);
    self->servers_.push_back(std::move(v6));
  }

  self->hub_ = hub;
  hub->join(self->streams_);
  for (auto& server : self->servers_) {
    self->threads_.emplace_back([s = server.get()] { s->listen_after_bind(); });
  }
  // The library's stop() does nothing to a server whose loop has not begun,
  // which would leave stop() here waiting for ever: the loops are running
  // before anyone can be told the address.
  // A loop that ended at once (its socket gone) is not waited for past the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (auto& server : self->servers_) {
    while (!server->is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return self;
}

void PageServer::lengthen_queue(httplib::Server& server) {
  const std::lock_guard<std::mutex> guard(sockets_mutex_);
  if (const auto it = sockets_.find(&server); it != sockets_.end()) platform::lengthen_listen_queue(it->second);
}

void PageServer::stop() {
  if (stopped_.exchange(true)) return;
  streams_->close();
  for (auto& server : servers_) server->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  if (hub_) hub_->leave(streams_);
}

}  // namespace vellum::serve
