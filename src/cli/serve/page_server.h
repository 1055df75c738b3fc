#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/command_table.h"
#include "app/ipc/event_hub.h"
#include "text/result.h"

namespace httplib {
class Server;
}

namespace vellum::serve {

class EventStreams;

// The page and its host over HTTP on the loopback addresses only: the
// embedded page files, the host script, POST /api/invoke for the command
// table and one Server-Sent Events stream per page for the core's events.
// Every request must name this server's own loopback address and port and
// carry the token (a header, or the cookie the sign-in page gets for it);
// requests that change anything must come from the page's own origin.
class PageServer {
 public:
  // Listens on 127.0.0.1 and, where the system has it, on ::1, at `port`
  // (0: a free one). Fails when 127.0.0.1 cannot be had.
  static Result<std::unique_ptr<PageServer>> start(CommandContext ctx, const std::shared_ptr<EventHub>& hub, int port,
                                                   std::string token);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // Ends the event streams and stops listening; waits for the requests in
  // flight (a run the page started finishes first).
  void stop();

 private:
  PageServer(CommandContext ctx, std::string token);
  void configure(httplib::Server& server);
  void lengthen_queue(httplib::Server& server);

  CommandContext ctx_;
  std::string token_;
  int port_ = 0;
  std::shared_ptr<EventStreams> streams_;
  std::shared_ptr<EventHub> hub_;
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopped_{false};
  std::mutex sockets_mutex_;
  std::map<const httplib::Server*, std::intptr_t> sockets_;  // the listening socket each was last given
};

}  // namespace vellum::serve
