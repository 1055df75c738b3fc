/*
 * Does the platform-neutral hashing with XXH3. ContentHasher keeps a 128-bit streaming state
 * behind a private struct, ContentHash prints its bytes as hex, and link_text_hash and hash64 hash
 * texts directly. The per-system files read the file data and feed it in through bytes.
 */
#include "platform/content_hash.h"

#include <new>

// No library build of xxHash exists for Windows: there it is compiled in.
#if defined(_WIN32) && !defined(XXH_INLINE_ALL)
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

// The hashing itself; reading the files is each system's own.

namespace vellum::platform {

std::string ContentHash::hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const auto b : bytes) {
    // The high nibble comes first, so each byte gives two lowercase digits; for example, 0xa5
    // prints as "a5".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

struct ContentHasher::State {
  XXH3_state_t* xxh = XXH3_createState();
  ~State() { XXH3_freeState(xxh); }
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {
  // XXH3_createState returns null when it cannot allocate, and throwing here keeps a hasher with a
  // null state from existing.
  if (state_->xxh == nullptr) throw std::bad_alloc();
  reset();
}

ContentHasher::~ContentHasher() = default;

void ContentHasher::bytes(const char* data, std::size_t size) { (void)XXH3_128bits_update(state_->xxh, data, size); }

void ContentHasher::reset() { (void)XXH3_128bits_reset(state_->xxh); }

ContentHash ContentHasher::digest() const {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_->xxh));
  ContentHash out;
  for (std::size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = canonical.digest[i];
  return out;
}

ContentHash link_text_hash(std::string_view target) {
  // sizeof counts the literal's final NUL, hence the -1; the embedded NULs are hashed as ordinary
  // bytes.
  static constexpr char kPrefix[] = "\0symbolic link\0";
  ContentHasher hasher;
  hasher.bytes(kPrefix, sizeof kPrefix - 1);
  hasher.bytes(target.data(), target.size());
  return hasher.digest();
}

std::uint64_t hash64(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

}  // namespace vellum::platform
