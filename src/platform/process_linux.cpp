/*
 * Linux versions of the process helpers, each calling the system directly with no shared state.
 * exec_program_file and open_with_desktop report failure to the caller; the others either fall
 * back to a fixed value or ignore the system's answer.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/error.h"

namespace vellum::platform {

SysError exec_program_file(const std::filesystem::path& path, char** argv) {
  ::execv(path.c_str(), argv);
  // execv returns only on failure, so errno still holds its reason.
  return SysError{errno};
}

std::uint32_t process_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The mask follows the six-character label in octal; for "Umask:\t0022", strtoul skips the tab
    // and gives 022.
    if (line.starts_with("Umask:"))
      return static_cast<std::uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
  }
  return 0777;
}

void set_process_name(const char* name) { (void)::prctl(PR_SET_NAME, name, 0, 0, 0); }

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void raise_open_file_limit() {
  struct rlimit limit{};
  // Nothing to do when the limit cannot be read or the soft limit is already at the hard one.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // Failing leaves the old limit, which is still a working one.
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

SysResult<void> open_with_desktop(const std::filesystem::path& file) {
  // xdg-open starts the handler and ends, so waiting for it costs nothing;
  // nothing is left behind unreaped.
  std::string program = "xdg-open";
  std::string argument = file.string();
  char* args[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, args, environ); rc != 0) {
    return sys_fail(rc);
  }
  int status = 0;
  // The wait is retried when a signal interrupts it; any other error gives up.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return last_error();
  }
  // xdg-open ending by a signal or with a nonzero status is reported as ECHILD.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return sys_fail(ECHILD);
  return {};
}

}  // namespace vellum::platform
