#pragma once

#include <string_view>

#include "text/result.h"

namespace vellum {

// The links the page may hand to the desktop: http, https, mailto and tel
// (scheme compared without regard to case). Everything else, file: and
// custom schemes included, is refused with a message for the user. Pure;
// safe from any thread.
[[nodiscard]] Status check_openable_link(std::string_view url);

}  // namespace vellum
