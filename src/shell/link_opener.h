#pragma once

#include <string>

#include "text/result.h"

namespace vellum {

// Hands an http, https, mailto or tel link to the desktop's default
// handler (browser, mail program); refuses every other scheme. Main
// thread only.
[[nodiscard]] Status open_link(const std::string& url);

// Shows a folder (an absolute path to a folder, no link) in the desktop's
// file manager; refuses anything else, so the page cannot have a file run.
// Main thread only.
[[nodiscard]] Status open_folder(const std::string& path);

}  // namespace vellum
