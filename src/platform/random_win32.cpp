// windows.h comes before the headers that build on it.
// clang-format off
#include "platform/win32_support.h"

#include <bcrypt.h>
// clang-format on

#include <cstdlib>

#include "platform/random_source.h"

namespace vellum::platform {

void fill_system_random(std::uint8_t* out, std::size_t len) {
  // The system's preferred generator, seeded by the kernel.
  const NTSTATUS status = ::BCryptGenRandom(nullptr, out, static_cast<ULONG>(len), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) std::abort();
}

}  // namespace vellum::platform
