/*
 * Runs a program to its end on Linux. run_program starts it with posix_spawnp in a process group
 * of its own, with input from /dev/null and standard output and error sharing one pipe. It then
 * loops over a non-blocking waitpid and a poll of that pipe until the program exits. The time
 * limit or the stop flag sends SIGTERM to the whole group, and SIGKILL once the grace period has
 * passed. environment_with and pointers build the arrays posix_spawnp takes, and read_available
 * drains the pipe into the outcome.
 */
#include "platform/program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <optional>

extern char** environ;

namespace vellum::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on reset or destruction, so each early return closes the pipe
// ends; -1 means none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// "NAME=value" texts of this process's environment with `env` on top.
std::vector<std::string> environment_with(const Environment& env) {
  // The map keeps one value per name, so `env` replaces inherited values. Entries without '=' or
  // with an empty name are dropped.
  std::map<std::string, std::string> merged;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos && eq > 0) merged.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  for (const auto& [name, value] : env) merged[name] = value;
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (const auto& [name, value] : merged) {
    std::string entry = name;
    entry += '=';
    entry += value;
    out.push_back(std::move(entry));
  }
  return out;
}

// The pointers point into `texts`, which must outlive them unchanged; the trailing null ends the
// array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

void read_available(int fd, ProgramOutcome& outcome, bool& open) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // Past the cap, bytes are still read but dropped, so the program never blocks on a full
      // pipe. With 65530 bytes held and 100 read, 6 are kept and output_cut is set.
      const std::size_t room = kMaxProgramOutput - std::min(kMaxProgramOutput, outcome.output.size());
      const auto take = std::min(room, static_cast<std::size_t>(n));
      outcome.output.append(buf, take);
      if (take < static_cast<std::size_t>(n)) outcome.output_cut = true;
      continue;
    }
    // End of file means every write end is closed; the pipe is then no longer polled.
    if (n == 0) open = false;
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN: nothing more for now
  }
}

}  // namespace

SysResult<ProgramOutcome> run_program(const std::vector<std::string>& argv, const Environment& env,
                                      std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
  if (argv.empty() || argv.front().empty()) return sys_fail(ENOENT);
  int ends[2];
  // With close-on-exec set, the program gets only the dup2 copies, so the pipe's end of file comes
  // when the program's own writers close.
  if (::pipe2(ends, O_CLOEXEC) != 0) return last_error();
  Fd reader(ends[0]);
  Fd writer(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, writer.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, writer.get(), STDERR_FILENO);
  // A group of its own, so that a time-out also ends what it started; the
  // signals this process ignores or blocks are the program's defaults again.
  sigset_t defaults;
  sigset_t none;
  ::sigfillset(&defaults);
  ::sigemptyset(&none);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = environment_with(env);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(environment);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawnp(&pid, args.front().c_str(), &actions, &attributes, arg_pointers.data(), env_pointers.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return sys_fail(spawned);
  // The parent's write end is closed so that end of file can arrive at all.
  writer.reset();
  (void)::fcntl(reader.get(), F_SETFL, O_NONBLOCK);

  ProgramOutcome outcome;
  const auto deadline = Clock::now() + limit;
  std::optional<Clock::time_point> kill_at;
  bool open = true;
  int status = 0;
  for (;;) {
    // WNOHANG only checks; the waiting happens in poll below.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return last_error();
    const auto now = Clock::now();
    if (!kill_at) {
      const bool stopped = stop != nullptr && stop->load(std::memory_order_acquire);
      if (stopped || now >= deadline) {
        outcome.end = stopped ? ProgramOutcome::End::Stopped : ProgramOutcome::End::TimedOut;
        (void)::kill(-pid, SIGTERM);
        kill_at = now + kProgramStopGrace;
      }
    } else if (now >= *kill_at) {
      (void)::kill(-pid, SIGKILL);
    }
    // Woken by output; otherwise often enough to see the end, a stop and the limit.
    pollfd p{reader.get(), POLLIN, 0};
    // At end of file, poll is given no descriptors and only sleeps the 50 ms.
    if (::poll(&p, open ? 1 : 0, 50) > 0) read_available(reader.get(), outcome, open);
  }
  bool still_open = open;
  // Collects what is already in the pipe without waiting for children still writing.
  if (still_open) read_available(reader.get(), outcome, still_open);
  // Children it left behind in its group go with it when it was ended.
  if (kill_at) (void)::kill(-pid, SIGKILL);
  if (WIFEXITED(status)) {
    outcome.code = WEXITSTATUS(status);
    // An end already set to Stopped or TimedOut is kept.
    if (!kill_at) outcome.end = ProgramOutcome::End::Exited;
  } else if (WIFSIGNALED(status)) {
    outcome.code = WTERMSIG(status);
    if (!kill_at) outcome.end = ProgramOutcome::End::Signalled;
  }
  return outcome;
}

}  // namespace vellum::platform
