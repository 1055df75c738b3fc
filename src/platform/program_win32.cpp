#include "platform/program.h"

#include <cerrno>

namespace vellum::platform {

// Commands around a run are not offered on this system yet: the task is
// refused with the system's "not supported" text rather than run without them.
SysResult<ProgramOutcome> run_program(const std::vector<std::string>& /*argv*/, const Environment& /*env*/,
                                      std::chrono::milliseconds /*limit*/, const std::atomic<bool>* /*stop*/) {
  return sys_fail(ENOSYS);
}

}  // namespace vellum::platform
