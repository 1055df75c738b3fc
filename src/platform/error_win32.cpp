#include "platform/error.h"

#include <cerrno>

#include "platform/win32_support.h"

namespace vellum::platform {

// Here `err` is an errno value (what callers compare against); the system's
// own codes go through SysError::native.
std::string system_error_text(int err) { return win32::error_text(SysError(err)); }

std::string last_error_text() { return win32::error_text(win32::last_sys_error()); }

std::string SysError::text() const { return win32::error_text(*this); }

bool SysError::not_found() const { return code == ENOENT || code == ENOTDIR; }

bool SysError::not_empty() const { return code == ENOTEMPTY || code == EEXIST; }

std::unexpected<SysError> last_error() { return std::unexpected(win32::last_sys_error()); }

}  // namespace vellum::platform
