#include "app/ipc/owner.h"

#include <cstdint>
#include <cstdio>
#include <thread>

#include "app/commands/target_commands.h"
#include "app/continuous_watch.h"
#include "app/ipc/json_lines.h"
#include "app/messages.h"
#include "app/scheduler.h"
#include "platform/fs.h"
#include "platform/local_socket.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vellum {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = "owner.lock";

// FNV-1a: stable across builds and processes, unlike std::hash.
std::uint64_t path_hash(const std::string& text) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

const char* want_text(Want want) {
  switch (want) {
    case Want::Commands:
      return "commands";
    case Want::ShowWindow:
      return "show-window";
    case Want::HasWindow:
      return "has-window";
    case Want::Follow:
      return "follow";
  }
  return "commands";
}

// The greeting and its answer are read a byte at a time: whatever follows
// belongs to the line protocol and must stay in the socket for its reader.
std::optional<Json> read_greeting_line(const platform::FileHandle& socket) {
  std::string line;
  char c = 0;
  while (line.size() < 4096) {
    auto n = platform::read_some(socket.get(), &c, 1);
    if (!n || *n == 0) return std::nullopt;
    if (c == '\n') break;
    line.push_back(c);
  }
  auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return *parsed;
}

bool same_user(const platform::FileHandle& socket) {
  auto uid = platform::peer_uid(socket);
  return uid && *uid == platform::current_uid();
}

// Greets the owner at `path`; nothing when nobody (or nobody of this user)
// answers there.
std::optional<OwnerLink> greet_owner(const fs::path& path, Want want) {
  auto socket = platform::connect_local(path);
  if (!socket || !same_user(*socket)) return std::nullopt;
  Json hello = {{"vellum", 1}, {"want", want_text(want)}};
  if (!platform::write_all(socket->get(), dump_line(hello) + "\n")) return std::nullopt;
  auto answer = read_greeting_line(*socket);
  if (!answer || !answer->contains("window")) return std::nullopt;
  return OwnerLink{std::move(*socket), answer->value("window", false)};
}

}  // namespace

Result<fs::path> socket_path_for(const fs::path& data_dir) {
  auto dir = platform::private_runtime_dir();
  if (!dir) return fail(dir.error().text());
  char name[64];
  std::snprintf(name, sizeof name, "vellum-backup-%016llx.sock",
                static_cast<unsigned long long>(path_hash(platform::path_text(data_dir))));
  fs::path path = *dir / name;
  if (platform::path_text(path).size() > platform::max_socket_path()) {
    return fail(app_messages::socket_path_too_long(platform::path_text(path)));
  }
  return path;
}

Result<Claim> claim_data_folder(const fs::path& data_dir, Want want, std::chrono::milliseconds patience) {
  const fs::path lock_path = data_dir / kLockName;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto lock = platform::try_lock_file(lock_path);
    if (!lock) return fail(app_messages::cannot_lock(platform::path_text(lock_path), lock.error().text()));
    if (std::optional<platform::FileHandle>& held = *lock; held.has_value()) {
      Ownership own{data_dir, std::move(*held), {}, {}};
      auto path = socket_path_for(data_dir);
      auto listener = path ? platform::listen_local(*path) : std::unexpected(platform::SysError{});
      if (listener) {
        own.listener = std::move(*listener);
        own.socket_path = *path;
        (void)platform::replace_content(own.lock, platform::path_text(*path) + "\n");
      } else {
        // Still the one owner; other processes of this folder just cannot reach it.
        std::fprintf(stderr, "vellum-backup: no socket for other processes: %s\n",
                     path ? listener.error().text().c_str() : path.error().c_str());
        (void)platform::replace_content(own.lock, "");
      }
      return Claim(std::move(own));
    }
    // Somebody owns the folder; until it has written its socket's path (or
    // while it is ending), the path may be missing or stale.
    if (auto text = platform::read_file(lock_path); text && !text->empty()) {
      std::string path = *text;
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
      if (auto link = greet_owner(path, want)) return Claim(std::move(*link));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(app_messages::owner_does_not_answer(platform::path_text(data_dir)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<std::optional<Claim>> claim_for_window(const fs::path& data_dir, bool show) {
  for (;;) {
    auto claim = claim_data_folder(data_dir, show ? Want::ShowWindow : Want::HasWindow);
    if (!claim) return fail(claim.error());
    if (std::holds_alternative<Ownership>(*claim)) return std::optional<Claim>(std::move(*claim));
    if (std::get<OwnerLink>(*claim).owner_has_window) return std::optional<Claim>();
    auto follow = claim_data_folder(data_dir, Want::Follow);
    if (!follow) return fail(follow.error());
    const auto* link = std::get_if<OwnerLink>(&*follow);
    if (link == nullptr || !link->owner_has_window) return std::optional<Claim>(std::move(*follow));
    // A window took the folder over in between: greeted again as a window
    // start, it shows itself.
  }
}

OwnerServer::OwnerServer(platform::FileHandle listener, fs::path path, CommandContext ctx,
                         std::shared_ptr<EventHub> hub, ShowWindow show)
    : listener_(std::move(listener)),
      path_(std::move(path)),
      ctx_(std::move(ctx)),
      hub_(std::move(hub)),
      show_window_(std::move(show)) {}

std::shared_ptr<OwnerServer> OwnerServer::start(platform::FileHandle listener, fs::path path, CommandContext ctx,
                                                std::shared_ptr<EventHub> hub, ShowWindow show_window) {
  platform::ignore_broken_pipes();
  auto server = std::make_shared<OwnerServer>(std::move(listener), std::move(path), std::move(ctx), std::move(hub),
                                              std::move(show_window));
  std::thread([server] { server->accept_loop(); }).detach();
  return server;
}

void OwnerServer::accept_loop() {
  for (;;) {
    auto connection = platform::accept_local(listener_);
    if (!connection) return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (stopping_) {
        // Clients refused from here on find the socket closed and wait
        // for the lock, which this process gives up when it ends.
        (void)listener_.close();
        return;
      }
      ++clients_;
    }
    auto self = shared_from_this();
    std::thread([self, conn = std::move(*connection)]() mutable {
      self->serve(std::move(conn));
      std::lock_guard<std::mutex> guard(self->mutex_);
      if (--self->clients_ == 0) self->idle_.notify_all();
    }).detach();
  }
}

void OwnerServer::serve(platform::FileHandle connection) {
  // The folder is private already; this also keeps out a process of
  // another user that was handed the socket somehow.
  if (!same_user(connection)) return;
  auto hello = read_greeting_line(connection);
  if (!hello) return;
  const std::string want = hello->value("want", "");
  const bool has_window = static_cast<bool>(show_window_);
  if (want == want_text(Want::ShowWindow) && has_window) show_window_();
  const Json answer = {{"vellum", 1}, {"window", has_window}};
  const bool follows = want == want_text(Want::Follow);
  if (want != want_text(Want::Commands) && !follows) {
    (void)platform::write_all(connection.get(), dump_line(answer) + "\n");
    return;
  }

  auto writer = std::make_shared<LineWriter>(connection.get());
  if (follows) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_) return;
    followers_.push_back(Follower{connection.get(), writer});
  }
  // Joined before the answer goes out, through the same writer: the client
  // hears every event from the moment it is connected, after the answer.
  auto events = std::make_shared<LineEvents>(writer);
  hub_->join(events);
  writer->write_line(answer);
  LineReader reader(connection.get());
  serve_json_lines(ctx_, reader, *writer);
  hub_->leave(events);
  if (follows) {
    // Before the handle closes: stop_accepting() shuts it down under the lock.
    std::lock_guard<std::mutex> guard(mutex_);
    std::erase_if(followers_, [&](const Follower& f) { return f.socket == connection.get(); });
  }
  // The client reads to the end of the answers; then the handle closes.
  platform::shutdown_sending(connection.get());
}

void OwnerServer::stop_accepting() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    // A follower hears everything sent so far (a run's summary above all),
    // then the end, and leaves; its reader is on the line, so the drain is
    // short.
    for (const auto& follower : followers_) {
      follower.writer->drain();
      platform::shutdown_sending(follower.socket);
    }
  }
  // Wakes the accepting thread, which then closes the socket.
  (void)platform::connect_local(path_);
}

void OwnerServer::wait_for_clients() {
  std::unique_lock<std::mutex> guard(mutex_);
  idle_.wait(guard, [&] { return clients_ == 0; });
}

void OwnerSession::finish() {
  if (!server) return;
  server->stop_accepting();
  server->wait_for_clients();
}

std::unique_ptr<OwnerSession> open_owner_session(Ownership ownership, ShowWindow show_window) {
  auto session = std::make_unique<OwnerSession>();
  auto state = AppState::open_in(ownership.data_dir);
  session->hub = std::make_shared<EventHub>();
  session->context = CommandContext{state, session->hub};
  session->wake = std::make_shared<SchedulerWake>();
  spawn_scheduler(state, session->hub, session->wake);
  spawn_disk_watch(session->context);
  spawn_continuous_watch(session->context);
  if (ownership.listener.is_open()) {
    session->server = OwnerServer::start(std::move(ownership.listener), ownership.socket_path, session->context,
                                         session->hub, std::move(show_window));
  }
  session->ownership = std::move(ownership);
  return session;
}

}  // namespace vellum
