#include "platform/program.h"

#include <windows.h>

#include "platform/win32_support.h"

namespace vellum::platform {

// Commands around a run are not offered on this system yet: they end with
// the system's own "not supported" text, so a task with a beforeRun is
// skipped rather than backed up without it.
SysResult<ProgramOutcome> run_program(const std::vector<std::string>& /*argv*/, const Environment& /*env*/,
                                      std::chrono::milliseconds /*limit*/, const std::atomic<bool>* /*stop*/) {
  return std::unexpected(win32::sys_error(ERROR_NOT_SUPPORTED));
}

}  // namespace vellum::platform
