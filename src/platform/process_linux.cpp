#include "platform/process.h"

#include <sys/prctl.h>
#include <csignal>
#include <unistd.h>

#include <string>

#include "platform/error.h"

namespace vellum::platform {

std::string exec_program_file(const std::filesystem::path& path, char** argv) {
  ::execv(path.c_str(), argv);
  return last_error_text();
}

void set_process_name(const char* name) { (void)::prctl(PR_SET_NAME, name, 0, 0, 0); }

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace vellum::platform
