/*
 * Carries messages from command threads to the page through one shared queue. Each command runs on
 * a detached thread that posts its answer into the PageChannel, and events go into the same queue.
 * post wakes the consumer only when the queue goes from empty to non-empty, and take_all drains
 * everything at once, so one wake covers a whole batch. parse_page_request checks a raw request's
 * shape before a CommandRunner is asked to run it.
 */
#include "lib/page_channel.h"

#include <system_error>
#include <thread>

namespace vellum {

void PageChannel::post(Json message) {
  bool was_empty = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // This is read under the same lock as the push, so only the first poster after a drain sees an
    // empty queue and sends the wake; wake_ runs after the lock is released.
    was_empty = queue_.empty();
    queue_.push_back(std::move(message));
  }
  // One wake per batch: the consumer takes everything queued by then.
  if (was_empty && wake_) wake_();
}

std::vector<Json> PageChannel::take_all() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Swapping in an empty vector leaves the queue empty, so the next post wakes the consumer again.
  return std::exchange(queue_, {});
}

Json answer_message(const Json& id, const Result<Json>& result) {
  Json msg = command_response(id, result);
  msg["kind"] = "answer";
  return msg;
}

Json event_message(std::string_view event, const Json& payload) {
  Json msg = Json::object();
  msg["kind"] = "event";
  msg["event"] = event;
  msg["payload"] = payload;
  return msg;
}

void PageEventSink::emit(std::string_view event, const Json& payload) {
  channel_->post(event_message(event, payload));
}

Result<PageRequest> parse_page_request(std::string_view text, Json& id_out) {
  auto parsed = parse_json(text);
  if (!parsed) return fail("invalid request: " + parsed.error());
  if (!parsed->is_object()) return fail("invalid request: expected a JSON object");
  const Json& obj = *parsed;
  // id_out is set only for a non-negative integer id, so the caller can still answer under it when
  // a later check fails.
  if (auto it = obj.find("id"); it != obj.end() && it->is_number_unsigned()) id_out = *it;
  if (id_out.is_null()) return fail("invalid request: missing numeric `id`");
  const auto type = obj.find("type");
  const auto name = obj.find("name");
  if (type == obj.end() || !type->is_string()) return fail("invalid request: missing string `type`");
  if (name == obj.end() || !name->is_string()) return fail("invalid request: missing string `name`");
  Json args = Json::object();
  // A missing or null args becomes an empty object.
  if (auto it = obj.find("args"); it != obj.end() && !it->is_null()) {
    if (!it->is_object()) return fail("invalid request: `args` must be an object");
    args = *it;
  }
  return PageRequest{id_out, type->get<std::string>(), name->get<std::string>(), std::move(args)};
}

CommandRunner::CommandRunner(CommandContext ctx, std::shared_ptr<PageChannel> channel)
    : dispatch_([ctx = std::move(ctx)](std::string_view name, const Json& args) {
        return dispatch_command(ctx, name, args);
      }),
      channel_(std::move(channel)) {}

void CommandRunner::invoke(Json id, std::string name, Json args) {
  try {
    // The thread captures its own copies of the dispatch function and the shared channel pointer,
    // so it can outlive this runner.
    std::thread([dispatch = dispatch_, channel = channel_, id, name = std::move(name), args = std::move(args)] {
      channel->post(answer_message(id, dispatch(name, args)));
    }).detach();
  } catch (const std::system_error& ex) {
    channel_->post(answer_message(id, fail(std::string("cannot start a command thread: ") + ex.what())));
  }
}

}  // namespace vellum
