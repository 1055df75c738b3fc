#include "app/ipc/json_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"

namespace vellum {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_end(int i) {
    ::close(fds[i]);
    fds[i] = -1;
  }
  int fds[2] = {-1, -1};
};

BackupProgress progress_of(std::uint64_t done) {
  return BackupProgress{"t", "Docs", "applying", "Docs/f" + std::to_string(done), done, 20000, done * 10, 200000};
}

// Lines handed over faster than a slow reader takes them (more than the
// writer keeps buffered) arrive whole, every one, in the order given, the
// answer after the progress that came before it; and all of it before the
// writer is gone.
TEST(LineWriter, KeepsOrderAndEveryLineForASlowReader) {
  Pipe pipe;
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(100ms);
    char chunk[4096];
    for (;;) {
      const auto n = ::read(pipe.fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  {
    auto writer = std::make_shared<LineWriter>(pipe.fds[1]);
    LineEvents events(writer);
    for (std::uint64_t i = 1; i <= 20000; ++i) events.emit_progress("backup-progress", progress_of(i));
    writer->write_line(Json{{"id", 1}, {"ok", nullptr}});
  }
  pipe.close_end(1);
  reader.join();

  std::size_t at = 0;
  for (std::uint64_t i = 1; i <= 20000; ++i) {
    const auto eol = received.find('\n', at);
    ASSERT_NE(eol, std::string::npos) << "line " << i;
    ASSERT_EQ(received.substr(at, eol - at),
              R"({"event":"backup-progress","payload":)" + dump_line(to_json(progress_of(i))) + "}");
    at = eol + 1;
  }
  EXPECT_EQ(received.substr(at), "{\"id\":1,\"ok\":null}\n");
}

// A reader that went away costs the writers nothing more: lines are dropped,
// nobody waits, and the writer ends.
TEST(LineWriter, DropsLinesOnceTheReaderIsGone) {
  platform::ignore_broken_pipes();
  Pipe pipe;
  pipe.close_end(0);
  LineWriter writer(pipe.fds[1]);
  for (int i = 0; i < 100000; ++i) writer.write_text(R"({"event":"backup-progress","payload":{}})");
  writer.drain();
}

}  // namespace
}  // namespace vellum
