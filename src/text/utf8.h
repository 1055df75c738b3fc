#pragma once

#include <string>
#include <string_view>

namespace vellum {

// The text of some bytes (a path, a name, a file's content) with every
// invalid UTF-8 sequence replaced by U+FFFD, one per maximal broken
// subpart. Safe to call from any thread.
std::string lossy_text(std::string_view bytes);

// Whether the bytes are valid UTF-8 as they stand.
bool is_valid_utf8(std::string_view bytes);

}  // namespace vellum
