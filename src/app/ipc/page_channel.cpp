/*
 * Queues messages for the page under one mutex and hands them over in posting order, coalescing
 * progress events per task and event name in place. post() and post_progress() record in waiting_
 * the queue index of each progress message not yet taken, so a newer one for the same task and
 * event overwrites that slot instead of appending. take_all() drains the queue and forgets those
 * indices together. CommandRunner posts each command's answer here from a detached thread, and
 * delivery_script() wraps a drained batch in a call to the page.
 */
#include "app/ipc/page_channel.h"

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app/messages.h"
#include "store/codec.h"

namespace vellum {

namespace {

// The task a progress event is about, or nothing for any other message.
const std::string* progress_task(const Json& message) {
  // Only an object with a string "event" ending in "-progress" and an object payload holding a
  // string "taskId" counts; anything else is queued as it comes and never coalesced.
  const auto event = message.find("event");
  if (event == message.end() || !event->is_string()) return nullptr;
  const auto& name = event->get_ref<const std::string&>();
  if (!name.ends_with("-progress")) return nullptr;
  const auto payload = message.find("payload");
  if (payload == message.end() || !payload->is_object()) return nullptr;
  const auto task = payload->find("taskId");
  // The pointer refers into `message`, so it is valid only while that Json is neither moved nor
  // destroyed.
  return task != payload->end() && task->is_string() ? &task->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// On a match with the same task and event, the message overwrites that slot and keeps its place in
// the order. On a miss it records queue_.size() as the slot, which is right only because the
// caller appends the message immediately after.
bool PageChannel::replace_waiting(std::string_view event, std::string_view task, Message& message) {
  for (const auto& w : waiting_) {
    if (w.task == task && w.event == event) {
      queue_[w.at] = std::move(message);
      return true;
    }
  }
  waiting_.push_back(Waiting{std::string(event), std::string(task), queue_.size()});
  return false;
}

void PageChannel::wake_if(bool was_empty) {
  // One wake per batch: the consumer takes everything queued by then.
  if (was_empty && wake_) wake_();
}

void PageChannel::post(Json message) {
  bool was_empty = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    was_empty = queue_.empty();
    Message held(std::move(message));
    if (const std::string* task = progress_task(std::get<Json>(held))) {
      // Copied out before replace_waiting, which moves `held` into the queue; `task` still points
      // into `held` until then.
      const std::string event = std::get<Json>(held)["event"].get<std::string>();
      if (replace_waiting(event, *task, held)) return;
    }
    queue_.push_back(std::move(held));
  }
  wake_if(was_empty);
}

void PageChannel::post_progress(std::string_view event, const BackupProgress& progress) {
  bool was_empty = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    was_empty = queue_.empty();
    // A waiting slot may hold either form: a Json progress from post() or a Progress from here.
    for (const auto& w : waiting_) {
      if (w.task != progress.task_id || w.event != event) continue;
      // Assigned in place: the strings keep their buffers from one item to the next.
      if (auto* waiting = std::get_if<Progress>(&queue_[w.at])) {
        waiting->progress = progress;
      } else {
        // The slot held a Json from post(); it becomes a Progress so later updates for this task
        // can assign in place.
        queue_[w.at] = Progress{std::string(event), progress};
      }
      return;
    }
    // The index is taken before emplace_back, so it names the element appended on the next line.
    waiting_.push_back(Waiting{std::string(event), progress.task_id, queue_.size()});
    queue_.emplace_back(Progress{std::string(event), progress});
  }
  wake_if(was_empty);
}

std::vector<Json> PageChannel::take_all() {
  std::vector<Message> taken;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The indices in waiting_ refer into the queue being drained; kept, they would let a later
    // post overwrite an unrelated slot of the next queue.
    waiting_.clear();
    taken = std::exchange(queue_, {});
  }
  std::vector<Json> messages;
  messages.reserve(taken.size());
  // JSON for coalesced progress is built here, outside the lock, so posting threads never wait on
  // it.
  for (auto& m : taken) {
    if (auto* json = std::get_if<Json>(&m)) {
      messages.push_back(std::move(*json));
    } else {
      const auto& p = std::get<Progress>(m);
      messages.push_back(event_message(p.event, to_json(p.progress)));
    }
  }
  return messages;
}

std::string delivery_script(std::vector<Json> messages) {
  Json batch = Json::array();
  for (auto& m : messages) batch.push_back(std::move(m));
  const std::string json = dump_line(batch);
  constexpr std::string_view head = "(window.__vellumHostDeliver ? window.__vellumHostDeliver(JSON.parse('";
  constexpr std::string_view tail = "')) : null)";
  std::string script;
  // The json.size() / 16 slack covers escapes: a 1,600-byte dump gets 100 extra bytes, and more
  // escapes than that only make the string grow.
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

void PageEventSink::emit_progress(std::string_view event, const BackupProgress& progress) {
  channel_->post_progress(event, progress);
}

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
    // The thread holds its own copy of dispatch_ and of the channel's shared_ptr, not `this`, so
    // the channel lives until this answer is posted even if the runner is gone.
    std::thread([dispatch = dispatch_, channel = channel_, id, name = std::move(name), args = std::move(args)] {
      channel->post(answer_message(id, dispatch(name, args)));
    }).detach();
  } catch (const std::system_error& ex) {
    channel_->post(answer_message(id, fail(app_messages::kNoCommandThread + std::string(ex.what()))));
  }
}

}  // namespace vellum
