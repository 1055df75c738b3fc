#include "platform/priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vellum::platform {

namespace {

// From linux/ioprio.h, which the C library does not wrap.
constexpr int kIoprioWhoProcess = 1;  // a thread id; 0 for the calling thread
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;
constexpr int kBackgroundNice = 10;

}  // namespace

SysResult<void> set_thread_priority(WorkPriority priority) {
  if (priority == WorkPriority::Normal) return {};
  if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift) != 0) return last_error();
  // Per thread on Linux: the thread id names this thread alone.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (now == -1 && errno != 0) return last_error();
  if (now < kBackgroundNice && ::setpriority(PRIO_PROCESS, tid, kBackgroundNice) != 0) return last_error();
  return {};
}

SysResult<ThreadPriority> thread_priority() {
  const long io = ::syscall(SYS_ioprio_get, kIoprioWhoProcess, 0);
  if (io < 0) return last_error();
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  if (nice == -1 && errno != 0) return last_error();
  return ThreadPriority{nice, (io >> kIoprioClassShift) == kIoprioClassIdle};
}

}  // namespace vellum::platform
