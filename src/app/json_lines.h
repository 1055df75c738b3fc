#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/command_table.h"
#include "app/events.h"
#include "store/json.h"

namespace vellum {

// The JSON-lines form of the command table, as `--stdio` speaks it and as
// the owner of a data folder serves it on its socket: one request per line
// in, one answer per request and the core's events out.

// Writes whole lines under one mutex, so answers and events never share or
// split a line. Safe from any thread; once the reader has gone, lines are
// dropped.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void write_line(const Json& message) { write_text(dump_line(message)); }
  // `line` is one complete JSON text without its newline.
  void write_text(std::string line);

 private:
  int fd_;
  bool broken_ = false;
  std::mutex mutex_;
};

// Reads lines from a descriptor. For one reader thread.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its "\n"; nothing at end of input or on a read
  // error. A last line without "\n" still counts.
  std::optional<std::string> next();

 private:
  int fd_;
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

 private:
  std::shared_ptr<LineWriter> out_;
};

// Answers the requests read from `in` until it ends, each on a thread of
// its own (run_tasks answers only when its run is over, and everything
// else must be answered meanwhile), then waits for the ones in flight.
void serve_json_lines(const CommandContext& ctx, LineReader& in, LineWriter& out);

}  // namespace vellum
