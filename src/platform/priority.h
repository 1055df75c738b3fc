#pragma once

#include "platform/error.h"

namespace vellum::platform {

// How hard a thread may press on the disks and processors. Work nobody is
// waiting on (a scheduled or connect-triggered run, the scrub after a run)
// goes in the background, so that the programs someone is using keep
// their share.
enum class WorkPriority { Normal, Background };

// Puts the calling thread, and the threads and programs it starts from
// now on, at `priority`: Background is the idle I/O class and nice 10 on
// Linux, background processing mode on Windows. Normal changes nothing
// (a thread is never raised back: on Linux that needs privileges), so
// give background work a thread of its own.
[[nodiscard]] SysResult<void> set_thread_priority(WorkPriority priority);

// The calling thread's priority as the system reports it back.
struct ThreadPriority {
  int nice = 0;
  bool idle_io = false;  // the I/O scheduler serves it only when the disk is otherwise idle
};
[[nodiscard]] SysResult<ThreadPriority> thread_priority();

}  // namespace vellum::platform
