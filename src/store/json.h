#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "text/result.h"

namespace vellum {

// Insertion-ordered JSON: members are written in the order they were added,
// which is how every record fixes its member order.
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects parse_json accepts; no record
// comes near it.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses one JSON value; only white space may follow it. A member given
// twice in an object is not silently merged: the object keeps a marker
// that the record decoders report as "duplicate field `name`".
Result<Json> parse_json(std::string_view text);

// The duplicate-member marker parse_json leaves in an object, or nullptr.
const std::string* duplicate_member(const Json& object);

// Two-space indented text, UTF-8 as is, invalid UTF-8 replaced.
std::string dump_pretty(const Json& value);
// One line, for the stdio bridge.
std::string dump_line(const Json& value);

// A short description of a JSON value's type for error texts.
std::string describe_json_type(const Json& value);

}  // namespace vellum
