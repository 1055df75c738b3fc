/*
 * Queues messages for the page under one mutex in posting order and coalesces progress events.
 * progress_at_ maps each waiting progress event, keyed by event name and task id, to its slot in
 * queue_, so a newer one overwrites that slot instead of appending. take_all() hands over the
 * whole queue and clears the map. CommandRunner posts each command's answer here from its own
 * thread, and delivery_script() wraps a drained batch in a call to the page.
 */
#include "app/page_channel.h"

#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace vellum {

namespace {

// The task a progress event is about, or nothing for any other message.
const std::string* progress_task(const Json& message) {
  const auto event = message.find("event");
  if (event == message.end() || !event->is_string()) return nullptr;
  const auto& name = event->get_ref<const std::string&>();
  if (!name.ends_with("-progress")) return nullptr;
  const auto payload = message.find("payload");
  if (payload == message.end() || !payload->is_object()) return nullptr;
  const auto task = payload->find("taskId");
  return task != payload->end() && task->is_string() ? &task->get_ref<const std::string&>() : nullptr;
}

}  // namespace

void PageChannel::post(Json message) {
  bool was_empty = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    was_empty = queue_.empty();
    if (const std::string* task = progress_task(message)) {
      // Event "backup-progress" with task "t1" gives the key "backup-progress\nt1".
      const std::string key = message["event"].get<std::string>() + '\n' + *task;
      if (auto it = progress_at_.find(key); it != progress_at_.end()) {
        // The newer message takes the old one's slot and keeps its place in the order; no wake is
        // needed, because the queue already held a message.
        queue_[it->second] = std::move(message);
        return;
      }
      // queue_.size() before the push is the index the message gets on the next line.
      progress_at_.emplace(key, queue_.size());
    }
    queue_.push_back(std::move(message));
  }
  // One wake per batch: the consumer takes everything queued by then.
  if (was_empty && wake_) wake_();
}

std::vector<Json> PageChannel::take_all() {
  std::lock_guard<std::mutex> guard(mutex_);
  // The map's indices refer into the queue handed over, so they are dropped with it.
  progress_at_.clear();
  return std::exchange(queue_, {});
}

std::string delivery_script(std::vector<Json> messages) {
  Json batch = Json::array();
  for (auto& m : messages) batch.push_back(std::move(m));
  const std::string json = dump_line(batch);
  constexpr std::string_view head = "(window.__vellumHostDeliver ? window.__vellumHostDeliver(JSON.parse('";
  constexpr std::string_view tail = "')) : null)";
  std::string script;
  script.reserve(head.size() + json.size() + json.size() / 16 + tail.size());
  script += head;
  // Dumped JSON holds no raw line breaks, so the quote and the backslash
  // are all a single-quoted literal needs escaped.
  for (const char c : json) {
    if (c == '\\' || c == '\'') script += '\\';
    script += c;
  }
  script += tail;
  return script;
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
    // The id is answered even when no thread could start, so the page's request is still settled.
    channel_->post(answer_message(id, fail(std::string("cannot start a command thread: ") + ex.what())));
  }
}

}  // namespace vellum
