#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/ipc/command_client.h"
#include "app/ipc/events.h"
#include "app/ipc/owner.h"
#include "store/json.h"
#include "text/result.h"

namespace vellum {

// The command table as the window reaches it. While another process of
// this program owns the data folder (a command-line run, `--stdio`,
// `serve`), the window is its client: the commands go over that process's
// socket and its events come back. Once that process has ended, this one
// claims the folder, opens the owner's session (scheduler, disk and
// continuous watches, its own socket) and runs the commands here; the
// page hears "config-changed" to load everything afresh. Only ever one
// scheduler: whoever owns runs it.
class CommandRoute : public std::enable_shared_from_this<CommandRoute> {
 public:
  struct Hooks {
    // Given to the session this process opens (the window's raise).
    ShowWindow show_window;
    // Once this process owns the folder and its session runs: at start()
    // for a window that owned from the start, else on a thread of the
    // route's.
    std::function<void(const std::shared_ptr<OwnerSession>&)> on_owned;
  };

  CommandRoute(std::filesystem::path data_dir, Hooks hooks);

  // `claim` is the window's start (its ownership or its link to the owner);
  // `events` hears the events of whoever owns.
  void start(Claim claim, std::shared_ptr<EventSink> events);
  // Runs one command where the folder's owner is. A call made while the
  // folder changes hands waits for the new owner.
  Result<Json> call(std::string_view command, const Json& args);
  // Null while another process owns the folder.
  [[nodiscard]] std::shared_ptr<OwnerSession> session() const;

 private:
  void adopt(Claim claim);
  void take_over();

  std::filesystem::path data_dir_;
  Hooks hooks_;
  std::shared_ptr<EventSink> events_;
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::shared_ptr<OwnerSession> session_;
  std::shared_ptr<CommandClient> owner_;
  bool moving_ = true;  // between owners: calls wait
};

}  // namespace vellum
