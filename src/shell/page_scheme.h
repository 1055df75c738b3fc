#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "app/desktop/page_types.h"

namespace vellum {

// The page is served from files embedded in the executable, under its own
// URI scheme: no file:// and no network. Every response carries a
// Content-Security-Policy that keeps the page from loading anything from
// anywhere else.

inline constexpr std::string_view kPageScheme = "vellum";
inline constexpr std::string_view kPagePrefix = "vellum://app/";
inline constexpr const char* kPageEntry = "vellum://app/index.html";

// is_page_uri, page_resource_path and page_content_type are pure and safe
// from any thread.

// Whether a URI belongs to the embedded page (and so may talk to the host).
bool is_page_uri(const char* uri);

// The resource path that serves a page URI ("vellum://app/a/b.js" ->
// "/com/vellum/backup/page/a/b.js"), or empty for another host and for
// paths with empty, "." or ".." segments.
std::string page_resource_path(const char* uri);

// Registers the scheme on a web context. Main thread only, once per context.
void register_page_scheme(WebKitWebContext* context);

}  // namespace vellum
