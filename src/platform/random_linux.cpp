/*
 * Linux source of system random bytes, through getrandom.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/random_source.h"

namespace vellum::platform {

void fill_system_random(std::uint8_t* out, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    // A call may return fewer bytes than asked, so the loop asks again for the rest; EINTR
    // retries, any other error aborts.
    const ssize_t n = getrandom(out + got, len - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
}

}  // namespace vellum::platform
