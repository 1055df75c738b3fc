#include "platform/process.h"

#include <sys/prctl.h>
#include <sys/resource.h>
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
  return SysError{errno};
}

std::uint32_t process_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:"))
      return static_cast<std::uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
  }
  return 0777;
}

void set_process_name(const char* name) { (void)::prctl(PR_SET_NAME, name, 0, 0, 0); }

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void raise_open_file_limit() {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // Failing leaves the old limit, which is still a working one.
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace vellum::platform
