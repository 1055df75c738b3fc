#pragma once

#include <string>

#include "text/result.h"

namespace vellum {

// Hands an http, https, mailto or tel link to the desktop's default
// handler (browser, mail program); refuses every other scheme. Main
// thread only.
[[nodiscard]] Status open_link(const std::string& url);

}  // namespace vellum
