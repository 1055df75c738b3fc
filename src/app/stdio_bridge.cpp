#include "app/stdio_bridge.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

#include "app/command_table.h"
#include "app/scheduler.h"
#include "app/wire.h"

namespace vellum {

namespace {

// Writes whole lines under one mutex, so responses and events never share
// or split a line.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  void write_line(const Json& message) { write_text(dump_line(message)); }

  // `line` is one complete JSON text without its newline.
  void write_text(std::string line) {
    line.push_back('\n');
    std::lock_guard<std::mutex> guard(mutex_);
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the reader went away; nothing left to tell it
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::mutex mutex_;
};

class StdioEvents final : public EventSink {
 public:
  explicit StdioEvents(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}
  void emit(std::string_view event, const Json& payload) override { out_->write_text(event_line(event, payload)); }

 private:
  std::shared_ptr<LineWriter> out_;
};

bool is_blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

int run_stdio_bridge(std::shared_ptr<AppState> state, std::FILE* in, int out_fd) {
  std::signal(SIGPIPE, SIG_IGN);
  auto writer = std::make_shared<LineWriter>(out_fd);
  CommandContext ctx{std::move(state), std::make_shared<StdioEvents>(writer)};
  spawn_scheduler(ctx.state, ctx.events);

  std::mutex mutex;
  std::condition_variable idle;
  std::size_t in_flight = 0;

  std::string line;
  char* buf = nullptr;
  std::size_t cap = 0;
  for (;;) {
    const ssize_t n = ::getline(&buf, &cap, in);
    if (n < 0) break;
    line.assign(buf, static_cast<std::size_t>(n));
    if (is_blank(line)) continue;
    Json id(nullptr);
    auto request = parse_request(line, kStdioRequest, id);
    if (!request) {
      writer->write_line(command_response(id, fail(request.error())));
      continue;
    }
    {
      std::lock_guard<std::mutex> guard(mutex);
      ++in_flight;
    }
    // One thread per request: run_tasks answers only when its run is over,
    // and every other command must still be answered meanwhile.
    std::thread([&, req = std::move(*request)] {
      writer->write_line(command_response(req.id, dispatch_command(ctx, req.name, req.args)));
      std::lock_guard<std::mutex> guard(mutex);
      if (--in_flight == 0) idle.notify_all();
    }).detach();
  }
  std::free(buf);
  std::unique_lock<std::mutex> guard(mutex);
  idle.wait(guard, [&] { return in_flight == 0; });
  return 0;
}

}  // namespace vellum
