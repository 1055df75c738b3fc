#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellum::test {

// A child process with pipes on stdin and stdout, for driving
// vellum-backup --stdio. Reads are bounded by a deadline, never a bare sleep.
class ChildProcess {
 public:
  // env entries are added to (or replace in) the current environment.
  ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, std::optional<uid_t> run_as = std::nullopt);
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
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace vellum::test
