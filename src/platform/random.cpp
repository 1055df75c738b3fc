#include "platform/random.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/random_source.h"

namespace vellum::platform {

namespace {

// System randomness fetched a page at a time: a backup names one temporary
// file per copied file, and one system call per name is measurable there.
class RandomPool {
 public:
  void take(std::uint8_t* out, std::size_t len) {
    if (len > pool_.size()) {
      fill_system_random(out, len);
      return;
    }
    if (pool_.size() - used_ < len) {
      fill_system_random(pool_.data(), pool_.size());
      used_ = 0;
    }
    std::memcpy(out, pool_.data() + used_, len);
    // Bytes handed out are wiped, so nothing can hand them out twice.
    std::memset(pool_.data() + used_, 0, len);
    used_ += len;
  }

 private:
  std::array<std::uint8_t, 4096> pool_{};
  std::size_t used_ = 4096;
};

}  // namespace

std::string uuid_v4() {
  thread_local RandomPool pool;
  std::array<std::uint8_t, 16> bytes{};
  pool.take(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace vellum::platform
