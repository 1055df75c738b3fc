#include "app/page_channel.h"

#include <system_error>
#include <thread>

namespace vellum {

void PageChannel::post(Json message) {
  bool was_empty = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    was_empty = queue_.empty();
    queue_.push_back(std::move(message));
  }
  // One wake per batch: the consumer takes everything queued by then.
  if (was_empty && wake_) wake_();
}

std::vector<Json> PageChannel::take_all() {
  std::lock_guard<std::mutex> guard(mutex_);
  return std::exchange(queue_, {});
}

void PageEventSink::emit(std::string_view event, const Json& payload) { channel_->post(event_message(event, payload)); }

Result<PageRequest> parse_page_request(std::string_view text, Json& id_out) {
  return parse_request(text, kPageRequest, id_out);
}

CommandRunner::CommandRunner(CommandContext ctx, std::shared_ptr<PageChannel> channel)
    : dispatch_([ctx = std::move(ctx)](std::string_view name, const Json& args) {
        return dispatch_command(ctx, name, args);
      }),
      channel_(std::move(channel)) {}

void CommandRunner::invoke(const Json& id, std::string name, Json args) {
  try {
    std::thread([dispatch = dispatch_, channel = channel_, id, name = std::move(name), args = std::move(args)] {
      channel->post(answer_message(id, dispatch(name, args)));
    }).detach();
  } catch (const std::system_error& ex) {
    channel_->post(answer_message(id, fail(std::string("cannot start a command thread: ") + ex.what())));
  }
}

}  // namespace vellum
