#include "app/ipc/command_route.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "app/messages.h"

namespace vellum {

namespace {

// How long a call waits for the folder to change hands. The ending owner
// is gone in moments; a call beyond this gets an error instead of a page
// that hangs.
constexpr std::chrono::seconds kMoveWait{20};

}  // namespace

CommandRoute::CommandRoute(std::filesystem::path data_dir, Hooks hooks)
    : data_dir_(std::move(data_dir)), hooks_(std::move(hooks)) {}

void CommandRoute::start(Claim claim, std::shared_ptr<EventSink> events) {
  events_ = std::move(events);
  adopt(std::move(claim));
}

void CommandRoute::adopt(Claim claim) {
  if (auto* own = std::get_if<Ownership>(&claim)) {
    std::shared_ptr<OwnerSession> session = open_owner_session(std::move(*own), hooks_.show_window);
    session->hub->join(events_);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      session_ = session;
      owner_.reset();
      moving_ = false;
    }
    settled_.notify_all();
    if (hooks_.on_owned) hooks_.on_owned(session);
    return;
  }
  std::weak_ptr<CommandRoute> weak = weak_from_this();
  auto events = events_;
  {
    // Held while the link starts: an owner that ends at once finds the
    // route pointing at it.
    std::lock_guard<std::mutex> guard(mutex_);
    owner_ = CommandClient::over(
        std::move(std::get<OwnerLink>(claim)),
        [events](const std::string& event, const Json& payload) { events->emit(event, payload); },
        [weak] {
          auto self = weak.lock();
          if (!self) return;
          // Calls from here on wait for the next owner; the claim may take
          // as long as the ending process needs to let the folder go.
          {
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->moving_ = true;
            self->owner_.reset();
          }
          std::thread([self] { self->take_over(); }).detach();
        });
    moving_ = false;
  }
  settled_.notify_all();
}

void CommandRoute::take_over() {
  for (;;) {
    // The ending process lets the folder go once its clients are served;
    // another process may have claimed it first, and is followed then.
    auto claim = claim_data_folder(data_dir_, Want::Follow);
    if (claim) {
      adopt(std::move(*claim));
      break;
    }
    std::fprintf(stderr, "vellum-backup: %s\n", claim.error().c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // Whoever owns now may hold another configuration than the one shown.
  events_->emit("config-changed", Json(nullptr));
}

Result<Json> CommandRoute::call(std::string_view command, const Json& args) {
  std::shared_ptr<OwnerSession> session;
  std::shared_ptr<CommandClient> owner;
  {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!settled_.wait_for(guard, kMoveWait, [&] { return !moving_; })) return fail(app_messages::kOwnerEnded);
    session = session_;
    owner = owner_;
  }
  if (session) return dispatch_command(session->context, command, args);
  return owner->call(command, args);
}

std::shared_ptr<OwnerSession> CommandRoute::session() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return session_;
}

}  // namespace vellum
