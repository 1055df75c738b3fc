/*
 * Linux error text and tests for SysError: the text comes from strerror_r with trailing white
 * space trimmed and the number appended, and errno is read when called, so the errno-based calls
 * must follow the failing call directly.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace vellum::platform {

std::string system_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  std::string text = msg != nullptr ? msg : "Unknown error";
  // E.g. "No such file\n" ends as "No such file (os error 2)".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.pop_back();
  }
  return text + " (os error " + std::to_string(err) + ")";
}

std::string last_error_text() { return system_error_text(errno); }

std::string SysError::text() const { return system_error_text(code); }

bool SysError::not_found() const { return code == ENOENT || code == ENOTDIR; }

bool SysError::not_empty() const { return code == ENOTEMPTY || code == EEXIST; }

std::unexpected<SysError> last_error() { return std::unexpected(SysError{errno}); }

}  // namespace vellum::platform
