#include "platform/priority.h"

#include <windows.h>

#include <cerrno>

namespace vellum::platform {

SysResult<void> set_thread_priority(WorkPriority priority) {
  if (priority == WorkPriority::Normal) return {};
  // Lowers the thread's processor, I/O and memory priority together.
  if (::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN) == 0) return last_error();
  return {};
}

SysResult<ThreadPriority> thread_priority() {
  const int level = ::GetThreadPriority(::GetCurrentThread());
  if (level == THREAD_PRIORITY_ERROR_RETURN) return last_error();
  // Background mode shows as the lowest level; there is no call that reads the I/O priority back.
  return ThreadPriority{level <= THREAD_PRIORITY_IDLE ? 19 : 0, level <= THREAD_PRIORITY_IDLE};
}

}  // namespace vellum::platform
