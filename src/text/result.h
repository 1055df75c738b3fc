#pragma once

#include <expected>
#include <string>

namespace vellum {

// A value or the error text a user would see. Exceptions never cross module
// boundaries; everything that can fail returns one of these.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace vellum
