/*
 * Reads and writes newline-delimited JSON and serves the command table over it. LineReader splits
 * input into lines; serve_json_lines() parses each one, runs it on a detached thread that writes
 * its answer through the shared LineWriter, then waits until no command is in flight. LineEvents
 * writes core events onto the same writer, except "config-changed".
 */
#include "app/json_lines.h"

#include <condition_variable>
#include <system_error>
#include <thread>

#include "app/wire.h"
#include "platform/fs.h"
#include "platform/local_socket.h"

namespace vellum {

namespace {

// Lines holding only spaces, tabs, CR or LF are skipped rather than answered as invalid.
bool is_blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

void LineWriter::write_text(std::string line) {
  line.push_back('\n');
  std::lock_guard<std::mutex> guard(mutex_);
  // A reader that went away, or a socket client that stopped reading,
  // misses the rest rather than receiving half a line later.
  if (broken_) return;
  if (!platform::write_all(fd_, line)) broken_ = true;
}

std::optional<std::string> LineReader::next() {
  for (;;) {
    const auto eol = buffer_.find('\n', start_);
    if (eol != std::string::npos) {
      std::string line = buffer_.substr(start_, eol - start_);
      start_ = eol + 1;
      return line;
    }
    if (ended_) {
      if (start_ >= buffer_.size()) return std::nullopt;
      std::string rest = buffer_.substr(start_);
      start_ = buffer_.size();
      return rest;
    }
    // Consumed bytes are dropped only when no full line is left, so just the partial tail is kept
    // before the next read.
    buffer_.erase(0, start_);
    start_ = 0;
    char chunk[16384];
    auto n = platform::read_some(fd_, chunk, sizeof chunk);
    // A read error counts as end of input; the next pass returns any unterminated text left as a
    // last line.
    if (!n || *n == 0) {
      ended_ = true;
      continue;
    }
    buffer_.append(chunk, *n);
  }
}

void LineEvents::emit(std::string_view event, const Json& payload) {
  if (event == "config-changed") return;
  out_->write_text(event_line(event, payload));
}

void serve_json_lines(const CommandContext& ctx, LineReader& in, LineWriter& out) {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t in_flight = 0;
  while (auto line = in.next()) {
    if (is_blank(*line)) continue;
    Json id(nullptr);
    auto request = parse_request(*line, kStdioRequest, id);
    if (!request) {
      out.write_line(command_response(id, fail(request.error())));
      continue;
    }
    {
      std::lock_guard<std::mutex> guard(mutex);
      ++in_flight;
    }
    const Json req_id = request->id;
    try {
      // The thread captures mutex, in_flight, ctx and out by reference; the wait at the end keeps
      // them alive until every thread has decremented in_flight.
      std::thread([&, req = std::move(*request)] {
        out.write_line(command_response(req.id, dispatch_command(ctx, req.name, req.args)));
        std::lock_guard<std::mutex> guard(mutex);
        if (--in_flight == 0) idle.notify_all();
      }).detach();
    } catch (const std::system_error& ex) {
      out.write_line(command_response(req_id, fail(std::string("cannot start a command thread: ") + ex.what())));
      std::lock_guard<std::mutex> guard(mutex);
      --in_flight;
    }
  }
  std::unique_lock<std::mutex> guard(mutex);
  idle.wait(guard, [&] { return in_flight == 0; });
}

}  // namespace vellum
