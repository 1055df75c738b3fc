#include "app/ipc/json_lines.h"

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "app/ipc/wire.h"
#include "app/messages.h"
#include "platform/fs.h"
#include "platform/local_socket.h"

namespace vellum {

namespace {

bool is_blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

namespace {

// Beyond this much unwritten text the threads that hand lines over wait
// for the reader; below it they never do.
constexpr std::size_t kMaxPending = std::size_t{1} << 20;
// A line that finds the writer idle is written after at most this long
// (or once kBatch waits), with whatever came meanwhile: a run's lines then
// cost a write and a wake-up per batch, not per line.
constexpr std::chrono::milliseconds kGather{2};

}  // namespace

LineWriter::LineWriter(platform::NativeHandle fd) : fd_(fd) {
  thread_ = std::thread([this] { write_loop(); });
}

LineWriter::~LineWriter() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  ready_.notify_one();
  thread_.join();
}

bool LineWriter::make_room(std::unique_lock<std::mutex>& guard) {
  room_.wait(guard, [&] { return broken_ || pending_.size() < kMaxPending; });
  // A reader that went away, or a socket client that stopped reading,
  // misses the rest rather than receiving half a line later.
  return !broken_;
}

void LineWriter::write_text(std::string_view line) {
  write_with([&](std::string& out) { out.append(line); });
}

void LineWriter::drain() {
  std::unique_lock<std::mutex> guard(mutex_);
  ++draining_;
  ready_.notify_one();
  room_.wait(guard, [&] { return broken_ || (pending_.empty() && !writing_); });
  --draining_;
}

void LineWriter::write_loop() {
  std::string batch;
  std::unique_lock<std::mutex> guard(mutex_);
  for (;;) {
    ready_.wait(guard, [&] { return stopping_ || !pending_.empty(); });
    ready_.wait_for(guard, kGather, [&] { return stopping_ || draining_ > 0 || pending_.size() >= kBatch; });
    if (pending_.empty() || broken_) {
      if (stopping_) return;
      pending_.clear();
      continue;
    }
    batch.clear();
    batch.swap(pending_);
    writing_ = true;
    guard.unlock();
    const bool written = platform::write_all(fd_, batch).has_value();
    guard.lock();
    writing_ = false;
    if (!written) {
      broken_ = true;
      pending_.clear();
    }
    room_.notify_all();
  }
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
    buffer_.erase(0, start_);
    start_ = 0;
    char chunk[16384];
    auto n = platform::read_some(fd_, chunk, sizeof chunk);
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

void LineEvents::emit_progress(std::string_view event, const BackupProgress& progress) {
  out_->write_with([&](std::string& line) {
    // Event names are the program's own ASCII words: nothing to escape.
    line += R"({"event":")";
    line += event;
    line += R"(","payload":)";
    append_json_line(line, progress);
    line.push_back('}');
  });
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
      std::thread([&, req = std::move(*request)] {
        out.write_line(command_response(req.id, dispatch_command(ctx, req.name, req.args)));
        std::lock_guard<std::mutex> guard(mutex);
        if (--in_flight == 0) idle.notify_all();
      }).detach();
    } catch (const std::system_error& ex) {
      out.write_line(command_response(req_id, fail(app_messages::kNoCommandThread + std::string(ex.what()))));
      std::lock_guard<std::mutex> guard(mutex);
      --in_flight;
    }
  }
  std::unique_lock<std::mutex> guard(mutex);
  idle.wait(guard, [&] { return in_flight == 0; });
  guard.unlock();
  // Whoever called this may close the connection next.
  out.drain();
}

}  // namespace vellum
