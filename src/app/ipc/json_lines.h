#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/commands/command_table.h"
#include "app/ipc/events.h"
#include "platform/native_handle.h"
#include "store/json.h"

namespace vellum {

// The JSON-lines form of the command table, as `--stdio` speaks it and as
// the owner of a data folder serves it on its socket: one request per line
// in, one answer per request and the core's events out.

// Writes whole lines, in the order handed over, so answers and events never
// share or split a line. Lines are gathered and written by a thread of its
// own: a run that sends one line per item then costs its threads an append,
// not a write each, and a slow reader holds them up only once about a
// megabyte waits. Safe from any thread; once the reader has gone, lines are
// dropped. Destroying it writes what is left first.
class LineWriter {
 public:
  explicit LineWriter(platform::NativeHandle fd);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter();
  void write_line(const Json& message) { write_text(dump_line(message)); }
  // `line` is one complete JSON text without its newline.
  void write_text(std::string_view line);
  // Appends one line that `fill` writes into the buffer (without its
  // newline), so a caller can format it in place.
  template <class Fill>
  void write_with(Fill&& fill) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!make_room(guard)) return;
    const bool was_empty = pending_.empty();
    fill(pending_);
    pending_.push_back('\n');
    if (was_empty || pending_.size() >= kBatch) ready_.notify_one();
  }
  // Waits until every line handed over so far has been written (or the
  // reader has gone).
  void drain();

 private:
  // The writer wakes early once this much waits.
  static constexpr std::size_t kBatch = std::size_t{64} << 10;
  bool make_room(std::unique_lock<std::mutex>& guard);
  void write_loop();

  platform::NativeHandle fd_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::string pending_;
  int draining_ = 0;
  bool writing_ = false;
  bool broken_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Reads lines from a descriptor. For one reader thread.
class LineReader {
 public:
  explicit LineReader(platform::NativeHandle fd) : fd_(fd) {}
  // The next line without its "\n"; nothing at end of input or on a read
  // error. A last line without "\n" still counts.
  std::optional<std::string> next();

 private:
  platform::NativeHandle fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
};

// The core's events as lines. The line protocol carries the run and
// schedule events; "config-changed" is for the page only, so a script's
// byte stream stays as it always was (scripts ask get_config when they
// need it).
class LineEvents final : public EventSink {
 public:
  explicit LineEvents(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}
  void emit(std::string_view event, const Json& payload) override;
  void emit_progress(std::string_view event, const BackupProgress& progress) override;

 private:
  std::shared_ptr<LineWriter> out_;
};

// Answers the requests read from `in` until it ends, each on a thread of
// its own (run_tasks answers only when its run is over, and everything
// else must be answered meanwhile), then waits for the ones in flight.
void serve_json_lines(const CommandContext& ctx, LineReader& in, LineWriter& out);

}  // namespace vellum
