#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace vellum::platform {

// The system's message for an errno value, trailing white space removed,
// followed by " (os error N)". Uses the process locale, as users expect.
std::string system_error_text(int err);

// system_error_text(errno), for the line right after a failed call; on
// Windows the thread's last Win32 error, with the system's message.
std::string last_error_text();

// The one error of the platform layer's own calls: the errno value, so that
// callers can tell "not there" from a real fault before they word a message.
struct SysError {
  int code = 0;
  // The system's own error number where it is not an errno value: the
  // Win32 error code on Windows (then `code` is the errno value closest to
  // it, which is what callers compare against); 0 on Linux.
  std::uint32_t native = 0;
  // system_error_text(code); on Windows the system's message for `native`.
  [[nodiscard]] std::string text() const;
  // ENOENT and ENOTDIR: the path, or one of its parents, is not there.
  [[nodiscard]] bool not_found() const;
};

template <class T>
using SysResult = std::expected<T, SysError>;

}  // namespace vellum::platform
