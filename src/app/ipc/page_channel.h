#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/commands/command_table.h"
#include "app/ipc/events.h"
#include "app/ipc/wire.h"
#include "store/json.h"
#include "text/result.h"

namespace vellum {

// The road between the page and the core, without any GUI library: the
// desktop shell feeds it the page's messages and drains its answers on the
// GTK main thread; tests drive it directly.

// Messages bound for the page, delivered in the order they were posted:
// command answers and core events share one queue, so a run's last
// "backup-summary" always reaches the page before the run's answer.
// Progress is coalesced on the way: a task's progress event that is still
// waiting is replaced by its newer one, in its place, so the page gets the
// latest state of each running task however fast the copying goes. Nothing
// else is ever dropped, and a task's last progress is always delivered.
class PageChannel {
 public:
  // Called (on the posting thread) whenever a message lands in an empty
  // queue; the consumer then drains it with take_all().
  using Wake = std::function<void()>;
  explicit PageChannel(Wake wake) : wake_(std::move(wake)) {}

  // Safe from any thread.
  void post(Json message);
  // The same as post(event_message(event, to_json(progress))), but kept as
  // it is until taken: a run posts one per item and nearly all of them are
  // replaced before the page sees them, so the copying thread should not
  // pay for their JSON.
  void post_progress(std::string_view event, const BackupProgress& progress);
  // Everything posted so far, oldest first. Safe from any thread, meant
  // for the one consumer.
  std::vector<Json> take_all();

 private:
  struct Progress {
    std::string event;
    BackupProgress progress;
  };
  using Message = std::variant<Json, Progress>;
  // Where a task's waiting progress event sits in queue_. Rarely more than
  // one or two at a time, so a scan beats a keyed lookup.
  struct Waiting {
    std::string event;
    std::string task;
    std::size_t at;
  };

  // With the lock held: true when the message took a waiting one's place.
  bool replace_waiting(std::string_view event, std::string_view task, Message& message);
  void wake_if(bool was_empty);

  Wake wake_;
  std::mutex mutex_;
  std::vector<Message> queue_;
  std::vector<Waiting> waiting_;
};

// The script that hands a batch of messages to the page's host object
// (window.__vellumHostDeliver, defined by host.js), which answers with how
// many listeners heard each. The batch travels as a string for JSON.parse:
// a large answer (a plan of 100,000 items is megabytes) costs the page
// seconds when compiled as an object literal, a fraction of that as JSON.
[[nodiscard]] std::string delivery_script(std::vector<Json> messages);

// Core events for the page. emit() is safe from any thread.
class PageEventSink final : public EventSink {
 public:
  explicit PageEventSink(std::shared_ptr<PageChannel> channel) : channel_(std::move(channel)) {}
  void emit(std::string_view event, const Json& payload) override;
  void emit_progress(std::string_view event, const BackupProgress& progress) override;

 private:
  std::shared_ptr<PageChannel> channel_;
};

// One message of the page: {"id": n, "type": "invoke"|"host", "name": ..., "args": {...}}.
using PageRequest = WireRequest;

// Reads a message text. On failure `id_out` holds the message's id when it
// had a usable one, so the page's promise can still be settled.
[[nodiscard]] Result<PageRequest> parse_page_request(std::string_view text, Json& id_out);

// Runs the page's commands: each call on a worker thread of its own, so a
// run that lasts an hour leaves every other command free; the answer goes
// to the channel. invoke() is safe from any thread and returns at once.
class CommandRunner {
 public:
  using Dispatch = std::function<Result<Json>(std::string_view name, const Json& args)>;

  // The command table, with the given state and event channel.
  CommandRunner(CommandContext ctx, std::shared_ptr<PageChannel> channel);
  CommandRunner(Dispatch dispatch, std::shared_ptr<PageChannel> channel)
      : dispatch_(std::move(dispatch)), channel_(std::move(channel)) {}

  void invoke(const Json& id, std::string name, Json args);

 private:
  Dispatch dispatch_;
  std::shared_ptr<PageChannel> channel_;
};

}  // namespace vellum
