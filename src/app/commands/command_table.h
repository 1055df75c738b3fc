#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/ipc/events.h"
#include "store/json.h"
#include "text/result.h"

namespace vellum {

// What every command handler may reach: the shared state and the event
// channel of whoever is serving the page (desktop window or stdio bridge).
struct CommandContext {
  std::shared_ptr<AppState> state;
  std::shared_ptr<EventSink> events;
};

// Tells every window that the configuration changed (the page reloads it),
// also when the change came from a script or a run and when writing it
// failed: the change stands in memory either way.
inline void announce_config_change(const CommandContext& ctx) { ctx.events->emit("config-changed", Json(nullptr)); }

using CommandHandler = Result<Json> (*)(const CommandContext& ctx, const Json& args);

struct CommandEntry {
  std::string_view name;
  CommandHandler handler;
};

// The one table of commands, shared by the desktop bridge and --stdio.
const std::vector<CommandEntry>& command_table();

// Runs one command. Never throws: an unexpected failure inside a handler
// becomes an error text (and breaks any lock it held). Safe to call from
// any thread; run_tasks blocks its caller until the run is over.
Result<Json> dispatch_command(const CommandContext& ctx, std::string_view name, const Json& args) noexcept;

// Reads one argument of a command with a record decoder, producing the
// bridge's "invalid args `key` for command `name`: ..." text on failure.
template <class T>
Result<T> command_arg(const Json& args, std::string_view command, std::string_view key,
                      Result<T> (*decode)(const Json&)) {
  auto prefix = [&] { return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: "; };
  if (const auto* dup = duplicate_member(args); dup != nullptr && *dup == key) {
    return fail(prefix() + "duplicate field `" + std::string(key) + "`");
  }
  const auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return fail(prefix() + "missing required key `" + std::string(key) + "`");
  auto value = decode(*it);
  if (!value) return fail(prefix() + value.error());
  return value;
}

}  // namespace vellum
