/*
 * Gives scripts one CommandClient interface over either kind of claim on the data folder. open
 * claims the folder. As owner, it wraps an OwnerSession in a LocalClient, which dispatches
 * commands in this process and joins the event handler to the session's hub. Otherwise it hands
 * the OwnerLink to over, whose RemoteClient writes numbered JSON-line requests; a detached reader
 * thread fills in the matching answers and forwards events.
 */
#include "app/ipc/command_client.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/ipc/json_lines.h"
#include "app/messages.h"
#include "platform/local_socket.h"

namespace vellum {

namespace {

constexpr const char* kOwnerEnded = app_messages::kOwnerEnded;

class HandlerEvents final : public EventSink {
 public:
  explicit HandlerEvents(CommandClient::EventHandler handler) : handler_(std::move(handler)) {}
  // Forwards each event of the hub to the handler, copying the name into a string.
  void emit(std::string_view event, const Json& payload) override { handler_(std::string(event), payload); }

 private:
  CommandClient::EventHandler handler_;
};

// This process owns the folder: the commands run right here.
class LocalClient final : public CommandClient {
 public:
  LocalClient(std::unique_ptr<OwnerSession> session, EventHandler on_event) : session_(std::move(session)) {
    if (on_event) session_->hub->join(std::make_shared<HandlerEvents>(std::move(on_event)));
  }
  Result<Json> call(std::string_view command, const Json& args) override {
    return dispatch_command(session_->context, command, args);
  }
  void finish() override { session_->finish(); }

 private:
  std::unique_ptr<OwnerSession> session_;
};

// Another process owns the folder: requests and answers as JSON lines,
// matched by id; everything else that comes is an event.
class RemoteClient final : public CommandClient {
 public:
  RemoteClient(OwnerLink link, EventHandler on_event, std::function<void()> on_end)
      : shared_(std::make_shared<Shared>(std::move(link.socket), std::move(on_event), std::move(on_end))) {
    // The thread holds its own shared_ptr to Shared, so the socket, the map and the mutex live
    // until the reader ends, even after this client is destroyed.
    std::thread([shared = shared_] { shared->read_all(); }).detach();
  }

  Result<Json> call(std::string_view command, const Json& args) override {
    std::int64_t id = 0;
    {
      std::lock_guard<std::mutex> guard(shared_->mutex);
      // Once the owner has closed the line, a call fails at once instead of writing.
      if (shared_->ended) return fail(kOwnerEnded);
      id = ++shared_->next_id;
      // The slot is made before the request is written: read_all keeps only answers whose id is
      // already in the map, so an answer that comes early is not lost.
      shared_->answers[id] = std::nullopt;
    }
    Json request = {{"id", id}, {"cmd", command}, {"args", args}};
    shared_->writer.write_line(request);
    std::unique_lock<std::mutex> guard(shared_->mutex);
    // Wakes on this call's answer or on the end of the connection; an answer that arrived before
    // the end is still taken.
    shared_->answered.wait(guard, [&] { return shared_->answers[id].has_value() || shared_->ended; });
    auto answer = std::move(shared_->answers[id]);
    shared_->answers.erase(id);
    if (!answer) return fail(kOwnerEnded);
    return std::move(*answer);
  }

 private:
  struct Shared {
    Shared(platform::FileHandle s, EventHandler handler, std::function<void()> end)
        : socket(std::move(s)), writer(socket.get()), on_event(std::move(handler)), on_end(std::move(end)) {}

    void read_all() {
      LineReader reader(socket.get());
      while (auto line = reader.next()) {
        auto message = parse_json(*line);
        // Lines that are not JSON objects are skipped, and reading goes on.
        if (!message || !message->is_object()) continue;
        if (auto event = message->find("event"); event != message->end() && event->is_string()) {
          if (on_event) on_event(event->get<std::string>(), message->value("payload", Json()));
          continue;
        }
        const auto id = message->find("id");
        if (id == message->end() || !id->is_number_integer()) continue;
        // A message with an error member becomes a failure with its text; otherwise its ok member,
        // or null when it is absent, is the answer.
        Result<Json> result = message->contains("error") ? Result<Json>(fail(message->value("error", "")))
                                                         : Result<Json>(message->value("ok", Json()));
        std::lock_guard<std::mutex> guard(mutex);
        if (auto it = answers.find(id->get<std::int64_t>()); it != answers.end()) it->second = std::move(result);
        answered.notify_all();
      }
      // on_end runs before ended is set, so calls still waiting get the error only after it
      // returns.
      if (on_end) on_end();
      {
        std::lock_guard<std::mutex> guard(mutex);
        ended = true;
        answered.notify_all();
      }
      // The owner may be waiting for this end of the line to close too.
      platform::shutdown_sending(socket.get());
    }

    platform::FileHandle socket;
    LineWriter writer;
    EventHandler on_event;
    std::function<void()> on_end;
    std::mutex mutex;
    std::condition_variable answered;
    std::map<std::int64_t, std::optional<Result<Json>>> answers;
    std::int64_t next_id = 0;
    bool ended = false;
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace

Result<std::unique_ptr<CommandClient>> CommandClient::open(const std::filesystem::path& data_dir,
                                                           EventHandler on_event) {
  // Want::Commands gives either a link to the folder's owner or ownership of the folder.
  auto claim = claim_data_folder(data_dir, Want::Commands);
  if (!claim) return fail(claim.error());
  if (auto* link = std::get_if<OwnerLink>(&*claim)) {
    return over(std::move(*link), std::move(on_event));
  }
  auto session = open_owner_session(std::move(std::get<Ownership>(*claim)));
  return std::unique_ptr<CommandClient>(std::make_unique<LocalClient>(std::move(session), std::move(on_event)));
}

std::unique_ptr<CommandClient> CommandClient::over(OwnerLink link, EventHandler on_event,
                                                   std::function<void()> on_end) {
  return std::make_unique<RemoteClient>(std::move(link), std::move(on_event), std::move(on_end));
}

}  // namespace vellum
