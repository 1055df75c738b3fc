#pragma once

#include <expected>
#include <string>

namespace vellum::platform {

// The system's message for an errno value, trailing white space removed,
// followed by " (os error N)". Uses the process locale, as users expect.
std::string system_error_text(int err);

// system_error_text(errno), for the line right after a failed call.
std::string last_error_text();

// The one error of the platform layer's own calls: the errno value, so that
// callers can tell "not there" from a real fault before they word a message.
struct SysError {
  int code = 0;
  // system_error_text(code).
  [[nodiscard]] std::string text() const;
  // ENOENT and ENOTDIR: the path, or one of its parents, is not there.
  [[nodiscard]] bool not_found() const;
};

template <class T>
using SysResult = std::expected<T, SysError>;

}  // namespace vellum::platform
