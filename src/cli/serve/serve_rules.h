#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/serve/page_files.h"

namespace vellum::serve {

// The checks every request of the served page passes, kept apart from the
// HTTP library so that each can be held against its hostile cases.

// 32 bytes from the system's strong random source, as 64 lower-case hex digits.
[[nodiscard]] std::string new_token();

// Compares in time that does not depend on where the two differ.
[[nodiscard]] bool same_token(std::string_view given, std::string_view token);

// Whether a Host header names this server: 127.0.0.1, [::1] or localhost,
// with exactly this port. Anything else is a name that some other address
// was made to resolve to this machine (DNS rebinding), or a proxy's.
[[nodiscard]] bool is_own_host(std::string_view host, int port);

// Whether an Origin header is this server's own origin as the Host header
// (already checked) names it.
[[nodiscard]] bool is_own_origin(std::string_view origin, std::string_view host);

// The value of one cookie in a Cookie header; empty when it is not there.
[[nodiscard]] std::string_view cookie_value(std::string_view header, std::string_view name);

// The name of the session cookie: cookies do not keep ports apart, so two
// servers on one machine each keep their own.
[[nodiscard]] std::string cookie_name(int port);

// The embedded file a request path names: exact matches only, "/" being
// the index; nothing is ever looked up on disk.
[[nodiscard]] const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view path);

// The page's index with the host script loaded before the page's own
// scripts; empty when the index has no <head> to put it in.
[[nodiscard]] std::string with_host_script(std::string_view index_html, std::string_view script_path);

}  // namespace vellum::serve
