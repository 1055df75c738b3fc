#pragma once

#include <cstdint>
#include <string>

namespace vellum::platform {

// What the system hands out for an open file, folder or pipe: a file
// descriptor on Linux, the bits of a HANDLE on Windows. -1 is "none" on
// both (INVALID_HANDLE_VALUE is all ones).
#ifdef _WIN32
using NativeHandle = std::intptr_t;
#else
using NativeHandle = int;
#endif
inline constexpr NativeHandle kNoHandle = -1;

// Who a process runs as: the user id on Linux, the user's SID as text on
// Windows. Only compared for equality.
#ifdef _WIN32
using UserId = std::string;
#else
using UserId = std::uint32_t;
#endif

}  // namespace vellum::platform
