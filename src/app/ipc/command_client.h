#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/ipc/owner.h"
#include "store/json.h"
#include "text/result.h"

namespace vellum {

// The command table as a script sees it, the same whether this process owns
// the data folder (the commands run here, and other processes may connect
// meanwhile) or another process does (the commands go to it over its
// socket).
class CommandClient {
 public:
  // Called with every event of the owner, on a thread of the client's; it
  // must not call() from there.
  using EventHandler = std::function<void(const std::string& event, const Json& payload)>;

  // Owns the folder or connects to its owner.
  [[nodiscard]] static Result<std::unique_ptr<CommandClient>> open(const std::filesystem::path& data_dir,
                                                                   EventHandler on_event);
  // A client of the owner on `link`. `on_end`, when given, is called on the
  // client's thread the moment the owner has closed the connection, before
  // the calls still waiting are answered with an error; it returns soon.
  [[nodiscard]] static std::unique_ptr<CommandClient> over(OwnerLink link, EventHandler on_event,
                                                           std::function<void()> on_end = {});

  virtual ~CommandClient() = default;
  // Runs one command and waits for its answer. Safe from any thread, so a
  // cancel can go out while a run is being waited for.
  virtual Result<Json> call(std::string_view command, const Json& args) = 0;
  // Before the process ends: an owner serves the clients it has taken.
  virtual void finish() {}
};

}  // namespace vellum
