#include "app/ipc/json_lines.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <thread>

#include "platform/local_socket.h"
#include "platform/process.h"

namespace vellum {
namespace {

using namespace std::chrono_literals;

// An anonymous pipe as the system's handles: descriptors on Linux, HANDLEs
// on Windows (which is what the line reader and writer take there).
struct Pipe {
  Pipe() {
#ifdef _WIN32
    HANDLE ends[2] = {nullptr, nullptr};
    EXPECT_TRUE(::CreatePipe(&ends[0], &ends[1], nullptr, 0));
    for (int i = 0; i < 2; ++i) fds[i] = reinterpret_cast<platform::NativeHandle>(ends[i]);
#else
    EXPECT_EQ(::pipe(fds), 0);
#endif
  }
  ~Pipe() {
    for (int i = 0; i < 2; ++i) close_end(i);
  }
  void close_end(int i) {
    if (fds[i] == platform::kNoHandle) return;
#ifdef _WIN32
    ::CloseHandle(reinterpret_cast<HANDLE>(fds[i]));
#else
    ::close(fds[i]);
#endif
    fds[i] = platform::kNoHandle;
  }
  platform::NativeHandle fds[2] = {platform::kNoHandle, platform::kNoHandle};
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
      const auto n = platform::read_some(pipe.fds[0], chunk, sizeof chunk);
      if (!n || *n == 0) break;
      received.append(chunk, *n);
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
