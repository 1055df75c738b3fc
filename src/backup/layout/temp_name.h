#pragma once

#include <string>
#include <string_view>

namespace vellum {

// Names of the temporary files a copy is written into beside its target.

inline constexpr const char* kTempSuffix = ".vellumbak.tmp";

// ".<name>.<uuid>.vellumbak.tmp", the name cut at a UTF-8 character
// boundary where needed so that the whole stays within 255 bytes.
std::string temp_file_name(std::string_view target_name, std::string_view uuid);

// Whether a whole name has that form, with a non-empty name part and a
// version 4 UUID as this program draws them (lower-case, hyphenated).
bool is_temp_file_name(std::string_view name);

// Whether a name is a temporary file of a copy onto target_name.
bool is_temp_file_name_for(std::string_view name, std::string_view target_name);

}  // namespace vellum
