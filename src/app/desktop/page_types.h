#pragma once

#include <string_view>

namespace vellum {

// The Content-Type sent for a file of the built page, by its name's ending;
// the window's scheme and the served page send the same. Pure.
const char* page_content_type(std::string_view path);

}  // namespace vellum
