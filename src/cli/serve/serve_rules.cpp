/*
 * Rules the page server applies to each request, and the pieces it builds: a random hex token, a
 * token comparison that reads every byte, the Host and Origin tests, the per-port cookie and its
 * lookup, the embedded-file lookup, and the index page with the host script put into its head.
 */
#include "cli/serve/serve_rules.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/serve/page_files.h"
#include "platform/random_source.h"

namespace vellum::serve {

// 32 bytes from the system's random source become 64 lowercase hex digits, high nibble first: a
// byte 0xA5 gives "a5".
std::string new_token() {
  std::array<std::uint8_t, 32> bytes{};
  platform::fill_system_random(bytes.data(), bytes.size());
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    token += kDigits[b >> 4U];
    token += kDigits[b & 0x0FU];
  }
  return token;
}

// An empty token never matches; otherwise every byte is compared and the differences are ORed
// together, so the loop runs the full length wherever the first mismatch lies.
bool same_token(std::string_view given, std::string_view token) {
  if (token.empty() || given.size() != token.size()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(token[i]));
  }
  return difference == 0;
}

bool is_own_host(std::string_view host, int port) {
  // The port is whatever follows the last colon, so "[::1]:8420" splits into "[::1]" and "8420"; a
  // Host with no port is refused.
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = host.substr(0, colon);
  const std::string_view digits = host.substr(colon + 1);
  if (name != "127.0.0.1" && name != "[::1]" && name != "localhost") return false;
  // Digits only: from_chars alone would take "+1" or stop at "80x".
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return false;
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() && value == port;
}

bool is_own_origin(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  return origin.size() == kScheme.size() + host.size() && origin.starts_with(kScheme) &&
         origin.substr(kScheme.size()) == host;
}

// Splits on ';', trims spaces around each pair and returns the value of the first pair named
// exactly `name`; "name=" yields an empty view, as does no match.
std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
  }
  return {};
}

// The port is part of the name, so servers on different ports keep separate cookies in one
// browser.
std::string cookie_name(int port) { return "vellum_session_" + std::to_string(port); }

const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const auto& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// The script tag goes right after the first "<head>"; an index without one yields an empty string.
std::string with_host_script(std::string_view index_html, std::string_view script_path) {
  const auto head = index_html.find("<head>");
  if (head == std::string_view::npos) return {};
  const auto at = head + std::string_view("<head>").size();
  std::string html(index_html.substr(0, at));
  html += "\n    <script src=\"";
  html += script_path;
  html += "\"></script>";
  html += index_html.substr(at);
  return html;
}

}  // namespace vellum::serve
