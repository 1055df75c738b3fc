#pragma once

#include <string>

namespace vellum::platform {

// The system's message for an errno value, trailing white space removed,
// followed by " (os error N)". Uses the process locale, as users expect.
std::string system_error_text(int err);

// system_error_text(errno), for the line right after a failed call.
std::string last_error_text();

}  // namespace vellum::platform
