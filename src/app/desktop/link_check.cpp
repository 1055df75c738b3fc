/*
 * Decides whether a URL may be handed to the desktop by checking its scheme against a fixed list
 * and its remainder for blanks and control characters.
 */
#include "app/desktop/link_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "app/messages.h"

namespace vellum {

Status check_openable_link(std::string_view url) {
  static constexpr std::string_view kRefused = app_messages::kLinkRefused;
  const auto colon = url.find(':');
  // A missing colon, or one at the start that leaves an empty scheme, is refused.
  if (colon == std::string_view::npos || colon == 0) return fail(std::string(kRefused));
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 4> kAllowed = {"http", "https", "mailto", "tel"};
  if (std::ranges::find(kAllowed, scheme) == kAllowed.end()) return fail(std::string(kRefused));
  const std::string_view rest = url.substr(colon + 1);
  // Both http and https must be followed by "//"; mailto and tel need not be.
  if (scheme.starts_with("http") && !rest.starts_with("//")) return fail(std::string(kRefused));
  // Control characters and blanks would let one link smuggle another
  // argument or header past the desktop's handler.
  const bool has_control = std::ranges::any_of(rest, [](unsigned char c) { return c < 0x21 || c == 0x7F; });
  // The part after the colon must not be empty, so "tel:" alone is refused.
  if (rest.empty() || has_control) return fail(std::string(kRefused));
  return {};
}

}  // namespace vellum
