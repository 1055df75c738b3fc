#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellum::test {

#ifdef _WIN32
// No user switching on Windows (run_as must stay empty); the process id.
using uid_t = unsigned;
using pid_t = unsigned long;
#endif

// The first whole line of `buffer` (without its "\n"), taken out of it.
inline std::optional<std::string> take_line(std::string& buffer) {
  const auto nl = buffer.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  std::string line = buffer.substr(0, nl);
  buffer.erase(0, nl + 1);
  return line;
}

// Where the child's standard error goes: the test's own, or the pipe its
// standard output is read from (one stream in the order it was written).
enum class ChildStderr { Inherit, ToStdout };

// A child process with pipes on stdin and stdout, for driving
// vellum-backup --stdio. Reads are bounded by a deadline, never a bare sleep.
class ChildProcess {
 public:
  // env entries are added to (or replace in) the current environment.
  ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, std::optional<uid_t> run_as = std::nullopt,
               ChildStderr err = ChildStderr::Inherit);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write_line(const std::string& line);
  void close_stdin();
  // The next line of standard output, or nothing when the deadline passes
  // or the output ends.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the exit status; -1 on timeout.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void kill(int sig);
  // The same on every system: ended at once with no chance to tidy up
  // (SIGKILL; TerminateProcess on Windows), held still and let go again
  // (SIGSTOP and SIGCONT; every thread suspended on Windows), and asked to
  // stop as a user at its terminal would (SIGINT; on Windows a Ctrl+Break
  // through the console the test shares with it, which it needs then).
  void terminate();
  void suspend();
  void resume();
  void interrupt();
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
#ifdef _WIN32
  pid_t pid_ = 0;
  void* process_ = nullptr;  // HANDLEs
  void* in_ = nullptr;
  void* out_ = nullptr;
#else
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
#endif
  std::string buffer_;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace vellum::test
