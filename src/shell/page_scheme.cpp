/*
 * Serves the embedded page from resources compiled into the program, under the vellum scheme. A
 * request URI is turned into a resource path and its bytes are looked up. They are returned with a
 * fixed Content-Security-Policy, nosniff and no-store headers. A URI that maps to nothing, or to a
 * missing resource, fails as not found. register_page_scheme must run on a web context before the
 * view loads kPageEntry, since serve is reached only through that registration.
 */
#include "shell/page_scheme.h"

#include <gio/gio.h>

#include <string>

namespace vellum {

namespace {

// Every served path is this prefix followed by the checked URI path, so the page can reach only
// resources beneath it.
constexpr const char* kResourceRoot = "/com/vellum/backup/page";

// 'unsafe-inline' for styles only: the page's framework sets style
// attributes. Scripts come from the page's own files and nowhere else.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self' vellum:; script-src 'self' vellum:; style-src 'self' vellum: 'unsafe-inline'; "
    "img-src 'self' vellum: data: blob:; font-src 'self' vellum: data:; connect-src 'self' vellum:; "
    "media-src 'none'; object-src 'none'; frame-src 'none'; worker-src 'self' vellum:; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

}  // namespace

std::string page_resource_path(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  const char* host = g_uri_get_host(parsed);
  std::string path = g_uri_get_path(parsed);
  const bool right_host = host != nullptr && std::string_view(host) == "app";
  g_uri_unref(parsed);
  if (!right_host) return {};
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') return {};
  // Walks the path one segment at a time: "/a/b.js" yields "a" and then "b.js", and the loop ends
  // once start passes the size. A doubled or trailing slash, as in "/a/", produces an empty
  // segment and refuses the whole URI, just as "." and ".." do.
  std::size_t start = 1;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view segment(path.data() + start, end - start);
    if (segment == ".." || segment == "." || segment.empty()) return {};
    start = end + 1;
  }
  return kResourceRoot + path;
}

namespace {

void fail_request(WebKitURISchemeRequest* request, const char* uri) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the page: %s", uri);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer /*data*/) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string path = page_resource_path(uri);
  // A URI that maps to no path and a path with no resource end the same way, as a not-found error.
  GBytes* bytes = path.empty() ? nullptr : g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) {
    fail_request(request, uri);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, page_content_type(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  // With headers of its own the response takes its type from them too.
  soup_message_headers_append(headers, "Content-Type", page_content_type(path));
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are released here, after the response has been handed to
  // the request.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

bool is_page_uri(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(kPagePrefix); }

void register_page_scheme(WebKitWebContext* context) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme secure and CORS-enabled lets the page count as a secure context and fetch
  // from its own scheme, which the policy's connect-src allows.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vellum
