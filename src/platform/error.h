#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace vellum::platform {

// The system's message for an errno value, trailing white space removed,
// followed by " (os error N)". Uses the process locale, as users expect.
std::string system_error_text(int err);

// system_error_text(errno), for the line right after a failed call; on
// Windows the thread's last Win32 error, with the system's message.
std::string last_error_text();

// Why a call failed where the errno value alone does not say it. The
// platform layer never words a failure; the caller does, in its own terms.
enum class SysReason : std::uint8_t {
  Errno,           // `code` says it all
  IsLink,          // a symbolic link where a file was to be opened (code ELOOP)
  NotRegular,      // a folder, FIFO, device or socket where a file was to be read
  WroteNothing,    // a write accepted no byte at all
  Stopped,         // the caller's stop flag ended the work early
  SetOwner,        // giving a copy its owner failed with `code`
  ListAttributes,  // listing the source's extended attributes failed with `code`
  ReadAttribute,   // reading the attribute `subject` failed with `code`
  CopyAttribute,   // setting the attribute `subject` on the copy failed with `code`
};

// The one error of the platform layer's calls: the errno value, so that
// callers can tell "not there" from a real fault before they word a message,
// and where needed the reason and what it concerns.
struct SysError {
  SysError() = default;
  explicit SysError(int errno_value, SysReason why = SysReason::Errno, std::string about = {})
      : code(errno_value), reason(why), subject(std::move(about)) {}

  int code = 0;
  SysReason reason = SysReason::Errno;
  std::string subject;  // an attribute's name, for the attribute reasons
  // The system's own error number where it is not an errno value: the
  // Win32 error code on Windows (then `code` is the errno value closest to
  // it, which is what callers compare against); 0 on Linux.
  std::uint32_t native = 0;
  // system_error_text(code); on Windows the system's message for `native`.
  [[nodiscard]] std::string text() const;
  // ENOENT and ENOTDIR: the path, or one of its parents, is not there.
  [[nodiscard]] bool not_found() const;
  // ENOTEMPTY and EEXIST: a folder that still holds entries.
  [[nodiscard]] bool not_empty() const;
};

template <class T>
using SysResult = std::expected<T, SysError>;

// The failure of the call that just returned: SysError{errno}.
[[nodiscard]] std::unexpected<SysError> last_error();
[[nodiscard]] inline std::unexpected<SysError> sys_fail(int code, SysReason reason = SysReason::Errno,
                                                        std::string subject = {}) {
  return std::unexpected(SysError{code, reason, std::move(subject)});
}

}  // namespace vellum::platform
