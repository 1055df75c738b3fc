#include "platform/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace vellum::platform {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

int terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void watch_interrupts(std::function<void()> on_interrupt) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A signal ignored on arrival is dropped even while blocked, so sigwait
  // would never see it: a shell starts background jobs with SIGINT
  // ignored, and then `kill -INT` would not stop this process. Blocked
  // first, so that none arriving meanwhile ends the process.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::thread([set, on_interrupt = std::move(on_interrupt)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) on_interrupt();
    }
  }).detach();
}

}  // namespace vellum::platform
