#include "app/ipc/command_route.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ipc/command_client.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

using test::Sandbox;
using namespace std::chrono_literals;

// Remembers the events it hears, and lets a test wait for one.
class Ear final : public EventSink {
 public:
  void emit(std::string_view event, const Json& /*payload*/) override {
    std::lock_guard<std::mutex> guard(mutex_);
    heard_.emplace_back(event);
    changed_.notify_all();
  }
  bool wait_for(const std::string& event) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, 10s,
                             [&] { return std::find(heard_.begin(), heard_.end(), event) != heard_.end(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> heard_;
};

bool onboarding_done(const Result<Json>& config) {
  return config && (*config)["settings"].value("onboardingDone", false);
}

// A window started while a command-line run owns the folder: it is that
// run's client at once, lets it end, and then owns the folder itself.
TEST(CommandRoute, AWindowFollowsTheOwnerAndTakesTheFolderOverWhenItEnds) {
  Sandbox box;
  auto first = claim_data_folder(box.root(), Want::Commands);
  ASSERT_TRUE(first) << first.error();
  auto owner = open_owner_session(std::move(std::get<Ownership>(*first)));

  auto start = claim_for_window(box.root(), true);
  ASSERT_TRUE(start) << start.error();
  ASSERT_TRUE(start->has_value());
  ASSERT_TRUE(std::holds_alternative<OwnerLink>(**start));

  std::mutex mutex;
  std::condition_variable owned_cv;
  std::shared_ptr<OwnerSession> owned;
  auto route = std::make_shared<CommandRoute>(
      box.root(), CommandRoute::Hooks{{}, [&](const std::shared_ptr<OwnerSession>& session) {
                                        std::lock_guard<std::mutex> guard(mutex);
                                        owned = session;
                                        owned_cv.notify_all();
                                      }});
  auto ear = std::make_shared<Ear>();
  route->start(std::move(**start), ear);
  EXPECT_EQ(route->session(), nullptr) << "no second session (nor scheduler) while another process owns";

  // The owner's runs are the window's to follow, its commands answered there.
  owner->hub->emit("backup-summary", Json{{"taskId", "t"}});
  EXPECT_TRUE(ear->wait_for("backup-summary"));
  ASSERT_TRUE(dispatch_command(owner->context, "set_onboarding_done", Json::object()));
  EXPECT_TRUE(onboarding_done(route->call("get_config", Json::object())));

  // The owner ends as a command-line run does: it serves its clients, the
  // window among them, and lets the folder go.
  owner->finish();
  // Asked while the folder changes hands, the page waits for the new owner
  // rather than hear that the old one has gone.
  Result<Json> asked_meanwhile = fail("not answered");
  std::thread asker([&] { asked_meanwhile = route->call("get_config", Json::object()); });
  owner.reset();
  asker.join();
  EXPECT_TRUE(onboarding_done(asked_meanwhile)) << (asked_meanwhile ? "" : asked_meanwhile.error());
  {
    std::unique_lock<std::mutex> guard(mutex);
    ASSERT_TRUE(owned_cv.wait_for(guard, 10s, [&] { return owned != nullptr; })) << "the window never took over";
  }
  EXPECT_EQ(route->session(), owned);
  EXPECT_TRUE(ear->wait_for("config-changed")) << "the page loads the configuration afresh";
  EXPECT_TRUE(onboarding_done(route->call("get_config", Json::object())));

  // Now the window is the owner other processes reach, and its own
  // session's events reach the page.
  auto client = CommandClient::open(box.root(), {});
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE((*client)->call("accept_mirror_warning", Json::object()));
  auto cfg = route->call("get_config", Json::object());
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ((*cfg)["settings"]["mirrorWarningAccepted"], true);
  owned->hub->emit("verify-summary", Json::object());
  EXPECT_TRUE(ear->wait_for("verify-summary"));
}

}  // namespace
}  // namespace vellum
