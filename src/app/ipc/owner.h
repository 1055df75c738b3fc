#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/ipc/event_hub.h"
#include "app/scheduler.h"
#include "platform/file_copy.h"
#include "text/result.h"

namespace vellum {

class LineWriter;

// One program per data folder. The first process that opens the folder
// owns it for its whole life (an exclusive lock on "owner.lock" in the
// folder) and serves the command table on a local socket that only this
// user can reach; every later process of the same folder (a second window
// start, `--stdio`, the command line) talks to the owner instead of
// loading config.json beside it. So runs exclude each other across all of
// them, and no process writes the configuration from a stale copy.
//
// The lock file holds the socket's path: a window started with
// $XDG_RUNTIME_DIR and a cron job without one agree on the socket.

// What the owner holds for as long as it lives.
struct Ownership {
  std::filesystem::path data_dir;
  platform::FileHandle lock;
  platform::FileHandle listener;  // not open when no socket could be made: then nobody can connect
  std::filesystem::path socket_path;
};

// What a connecting process wants from the owner.
enum class Want {
  Commands,    // the command table as JSON lines, with the owner's events
  ShowWindow,  // show and raise the owner's window
  HasWindow,   // only ask whether the owner has a window (a second hidden start)
  // The commands and events as for Commands, for a window that follows an
  // owner without one: the owner ends the connection itself once it stops
  // taking clients (after the events sent so far), so its end never waits
  // for a window that would stay connected for ever.
  Follow,
};

// A connection to the owner, past the greeting.
struct OwnerLink {
  platform::FileHandle socket;
  bool owner_has_window = false;
};

using Claim = std::variant<Ownership, OwnerLink>;

// The socket's path for a data folder: in the user's private runtime
// folder, named after a hash of the folder's path, so processes of
// different data folders never meet.
[[nodiscard]] Result<std::filesystem::path> socket_path_for(const std::filesystem::path& data_dir);

// Becomes the folder's owner or connects to the process that is. An owner
// that is just starting or just ending is waited for, up to `patience`.
// A socket file left by an owner that died is replaced.
[[nodiscard]] Result<Claim> claim_data_folder(const std::filesystem::path& data_dir, Want want,
                                              std::chrono::milliseconds patience = std::chrono::seconds(5));

// A window start: hands over to an owner that has a window (showing it when
// `show`) and answers nothing; an owner without one (a command-line run,
// `--stdio`, `serve`) is followed at once (a link greeted with Want::Follow),
// so the window opens while that process goes on; else this process owns
// the folder.
[[nodiscard]] Result<std::optional<Claim>> claim_for_window(const std::filesystem::path& data_dir, bool show);

// Shows the window; called on a connection's thread, so a GTK owner hands
// the work to its main thread. Empty for owners without a window.
using ShowWindow = std::function<void()>;

// The owner's socket: accepts connections of this user only (others are
// closed unanswered) and serves each on a thread of its own, with the
// given context; each command client joins the hub for the events.
class OwnerServer : public std::enable_shared_from_this<OwnerServer> {
 public:
  static std::shared_ptr<OwnerServer> start(platform::FileHandle listener, std::filesystem::path path,
                                            CommandContext ctx, std::shared_ptr<EventHub> hub, ShowWindow show_window);
  // Stops taking connections; a process about to end calls this first, so
  // a client that comes now waits for the folder rather than for an answer
  // that never comes.
  void stop_accepting();
  // Waits until every connection taken so far has ended.
  void wait_for_clients();

  OwnerServer(platform::FileHandle listener, std::filesystem::path path, CommandContext ctx,
              std::shared_ptr<EventHub> hub, ShowWindow show);

 private:
  void accept_loop();
  void serve(platform::FileHandle connection);

  platform::FileHandle listener_;
  std::filesystem::path path_;
  CommandContext ctx_;
  std::shared_ptr<EventHub> hub_;
  ShowWindow show_window_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t clients_ = 0;
  bool stopping_ = false;
  // The Follow connections being served, ended by stop_accepting().
  struct Follower {
    platform::NativeHandle socket;
    std::shared_ptr<LineWriter> writer;
  };
  std::vector<Follower> followers_;
};

// Everything an owner runs: the state loaded from its folder, the event hub
// every listener joins, the scheduler and the socket server.
struct OwnerSession {
  Ownership ownership;  // keeps the lock
  std::shared_ptr<EventHub> hub;
  CommandContext context;
  std::shared_ptr<OwnerServer> server;  // null when there is no socket
  // Asks the scheduler for a catch-up pass (after a resume from suspend).
  std::shared_ptr<SchedulerWake> wake;
  // For owners without a window: stop taking clients, serve the ones there.
  void finish();
};

[[nodiscard]] std::unique_ptr<OwnerSession> open_owner_session(Ownership ownership, ShowWindow show_window = {});

}  // namespace vellum
