#include "platform/terminal.h"

#include <io.h>

#include <memory>

#include "platform/win32_support.h"

namespace vellum::platform {

namespace {

HANDLE console_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

std::function<void()>* g_on_interrupt = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system runs this on a thread of its own, as callers expect.
      if (g_on_interrupt != nullptr) (*g_on_interrupt)();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// A console, not a pipe or a file: the C runtime's isatty also says yes
// for the NUL device.
bool is_terminal(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(console_of(fd), &mode) != 0;
}

int terminal_columns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(console_of(fd), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void watch_interrupts(std::function<void()> on_interrupt) {
  // Kept for the life of the process, as the handler may run at any time.
  g_on_interrupt = new std::function<void()>(std::move(on_interrupt));
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace vellum::platform
