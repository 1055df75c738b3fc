/*
 * Turns a platform SysError into user-facing text: reason codes get this program's own message,
 * owner and attribute failures put a prefix before the system's text, and plain errno values use
 * the system's text alone.
 */
#include "text/sys_error_text.h"

#include "text/messages.h"

namespace vellum {

std::string error_text(const platform::SysError& error) {
  using platform::SysReason;
  namespace m = text_messages;
  switch (error.reason) {
    case SysReason::Errno:
      // Errno leaves the switch and ends at the system's text below, as does any reason value not
      // listed here.
      break;
    case SysReason::IsLink:
      return m::kSourceIsLink;
    case SysReason::NotRegular:
      return m::kSourceNotRegular;
    case SysReason::WroteNothing:
      return m::kWroteNothing;
    case SysReason::Stopped:
      return m::kStopped;
    case SysReason::SetOwner:
      return m::kSetOwnerFailed + error.text();
    case SysReason::ListAttributes:
      return m::kListAttributesFailed + error.text();
    case SysReason::ReadAttribute:
      // error.subject goes between the fixed prefix and the system's text, separated by ": ".
      return m::kReadAttributeFailed + error.subject + ": " + error.text();
    case SysReason::CopyAttribute:
      return m::kCopyAttributeFailed + error.subject + ": " + error.text();
  }
  return error.text();
}

}  // namespace vellum
