/*
 * Tests how programs share one data folder: the first claim_data_folder becomes the owner, later
 * claims and window starts reach it as an OwnerLink or are handed over to it, and ending the
 * owner's session frees the folder. It also checks that clients of one owner share one
 * configuration, that an EventHub passes config-changed to each sink still joined, that a peer
 * running as another user gets no answer, and that a leftover socket file does not block a new
 * owner.
 */
#include "app/ipc/owner.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>
#include <vector>

#include "app/ipc/command_client.h"
#include "app/ipc/json_lines.h"
#include "platform/fs.h"
#include "platform/local_socket.h"
#include "support/sandbox.h"
#ifndef _WIN32
#include "support/as_other_user.h"
#endif

namespace vellum {
namespace {

using test::Sandbox;

// Remembers every event it hears.
class Recorder final : public EventSink {
 public:
  // Keeps only the event name and drops the payload, so tests compare sequences of names.
  void emit(std::string_view event, const Json& /*payload*/) override {
    std::lock_guard<std::mutex> guard(mutex_);
    heard_.emplace_back(event);
  }
  // Returns a copy taken under the lock, so a test can read it while other threads still emit.
  std::vector<std::string> heard() {
    std::lock_guard<std::mutex> guard(mutex_);
    return heard_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> heard_;
};

TEST(Owner, TheFirstClaimOwnsLaterOnesReachItAndItsEndFreesTheFolder) {
  Sandbox box;
  auto first = claim_data_folder(box.root(), Want::Commands);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<Ownership>(*first));
  // The session keeps the folder owned and serves later claims until it is reset.
  auto session = open_owner_session(std::move(std::get<Ownership>(*first)));

  auto second = claim_data_folder(box.root(), Want::ShowWindow);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(std::holds_alternative<OwnerLink>(*second));
  // The owner was claimed for commands, so it reports no window.
  EXPECT_FALSE(std::get<OwnerLink>(*second).owner_has_window);

  // A window start follows an owner without a window rather than wait for
  // it or open a second program on the folder.
  auto window = claim_for_window(box.root(), true);
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(window->has_value());
  ASSERT_TRUE(std::holds_alternative<OwnerLink>(**window));
  EXPECT_FALSE(std::get<OwnerLink>(**window).owner_has_window);

  // Resetting the session ends ownership, so the next window start claims the folder itself
  // instead of linking.
  session.reset();
  auto later = claim_for_window(box.root(), true);
  ASSERT_TRUE(later) << later.error();
  ASSERT_TRUE(later->has_value());
  EXPECT_TRUE(std::holds_alternative<Ownership>(**later)) << "the folder is free once its owner ended";
}

TEST(Owner, AWindowOwnerIsShownAndAHiddenStartOnlyAsks) {
  Sandbox box;
  auto claim = claim_data_folder(box.root(), Want::Commands);
  ASSERT_TRUE(claim);
  std::atomic<int> shown = 0;
  // The callback counts each request to show the owner's window.
  auto session = open_owner_session(std::move(std::get<Ownership>(*claim)), [&] { ++shown; });
  for (const bool show : {false, true}) {
    auto start = claim_for_window(box.root(), show);
    ASSERT_TRUE(start) << start.error();
    // An empty optional means this start was handed to the owner; only the round with show true
    // bumps the count, so it reads 0 after the first round and 1 after the second.
    EXPECT_FALSE(start->has_value()) << "handed over";
    EXPECT_EQ(shown.load(), show ? 1 : 0);
  }
}

TEST(Owner, ClientsShareOneConfigurationAndTheirLinesCarryNoConfigChanges) {
  Sandbox box;
  auto client = CommandClient::open(box.root(), {});
  ASSERT_TRUE(client) << client.error();
  // Stand-ins for the page and a socket client, on the owner's hub, found
  // through a second client's view of the folder.
  auto remote_heard = std::make_shared<std::vector<std::string>>();
  std::mutex remote_mutex;
  auto remote = CommandClient::open(box.root(), [&](const std::string& event, const Json&) {
    std::lock_guard<std::mutex> guard(remote_mutex);
    remote_heard->push_back(event);
  });
  ASSERT_TRUE(remote) << remote.error();
  // remote's callback listens for line events; the config-changed caused by its own command must
  // not reach it.
  ASSERT_TRUE((*remote)->call("set_onboarding_done", Json::object()));
  ASSERT_TRUE((*client)->call("accept_mirror_warning", Json::object()));
  auto cfg = (*remote)->call("get_config", Json::object());
  ASSERT_TRUE(cfg);
  // The flag set through client is read back through remote, so both reach one configuration.
  EXPECT_EQ((*cfg)["settings"]["mirrorWarningAccepted"], true) << "one configuration for both";
  std::lock_guard<std::mutex> guard(remote_mutex);
  EXPECT_TRUE(remote_heard->empty()) << "config-changed is not a line event";
}

TEST(Owner, TheHubFansOutConfigChangesToEveryListener) {
  Sandbox box;
  auto hub = std::make_shared<EventHub>();
  auto page = std::make_shared<Recorder>();
  auto other = std::make_shared<Recorder>();
  hub->join(page);
  hub->join(other);
  CommandContext ctx{AppState::open_in(box.root()), hub};
  ASSERT_TRUE(dispatch_command(ctx, "set_onboarding_done", Json::object()));
  // After leave, other hears nothing more: page ends with two config-changed events and other with
  // only the first.
  hub->leave(other);
  ASSERT_TRUE(dispatch_command(ctx, "delete_task", {{"taskId", "x"}}));
  EXPECT_EQ(page->heard(), (std::vector<std::string>{"config-changed", "config-changed"}));
  EXPECT_EQ(other->heard(), (std::vector<std::string>{"config-changed"}));
}

#ifndef _WIN32
// Permission bits on a Unix socket and its folder, and a process run under
// another user id: both POSIX.
TEST(Owner, AConnectionOfAnotherUserIsClosedUnanswered) {
  Sandbox box;
  // A folder anyone may enter, so that only the peer check stands in the way.
  ::chmod(box.root().c_str(), 0755);
  const auto open_dir = box.mkdir("open");
  ::chmod(open_dir.c_str(), 0777);
  const auto path = open_dir / "s.sock";
  auto listener = platform::listen_local(path);
  ASSERT_TRUE(listener);
  ::chmod(path.c_str(), 0666);
  auto hub = std::make_shared<EventHub>();
  auto server =
      OwnerServer::start(std::move(*listener), path, CommandContext{AppState::open_in(box.root()), hub}, hub, {});
  const auto answered = test::run_without_privileges([&] {
    auto socket = platform::connect_local(path);
    // Returning true makes answered true, which the EXPECT_FALSE below then reports as a failure.
    if (!socket) return true;  // the test needs the door open; counted as a failure
    (void)platform::write_all(socket->get(), "{\"vellum\":1,\"want\":\"commands\"}\n");
    char c = 0;
    auto n = platform::read_some(socket->get(), &c, 1);
    return n && *n > 0;
  });
  // An empty result means there was no other user to run as, so the test is skipped rather than
  // failed.
  if (!answered) GTEST_SKIP() << "no unprivileged user to test with";
  EXPECT_FALSE(*answered);
}
#endif

TEST(Owner, AStaleSocketFileIsReplaced) {
  Sandbox box;
  auto path = socket_path_for(box.root());
  ASSERT_TRUE(path) << path.error();
  {
    // The listener is closed at the end of this block, leaving a socket file at the folder's path
    // that nobody listens on.
    auto dead = platform::listen_local(*path);  // closed at once: nobody listens there any more
    ASSERT_TRUE(dead);
  }
  auto claim = claim_data_folder(box.root(), Want::Commands);
  ASSERT_TRUE(claim) << claim.error();
  auto session = open_owner_session(std::move(std::get<Ownership>(*claim)));
  auto link = claim_data_folder(box.root(), Want::Commands);
  ASSERT_TRUE(link) << link.error();
  // The claim replaced the stale file: a second claim now reaches the live owner as a link.
  EXPECT_TRUE(std::holds_alternative<OwnerLink>(*link));
}

}  // namespace
}  // namespace vellum
