#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "platform/error.h"
#include "text/result.h"

namespace vellum {

// The user's words for a failure the platform layer reported: the system's
// message for a plain errno value, this program's own words for a reason.
// A link or odd file where a file was to be read is worded as the source
// of a copy, the place where users meet it.
[[nodiscard]] std::string error_text(const platform::SysError& error);

// A platform result with its failure in the user's words, for callers that
// pass it on as it is.
template <class T>
[[nodiscard]] Result<T> worded(platform::SysResult<T> result) {
  if (!result) return fail(error_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace vellum
