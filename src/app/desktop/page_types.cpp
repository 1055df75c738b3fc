/*
 * Maps the ending of a file name to the Content-Type that the page's files are served with.
 */
#include "app/desktop/page_types.h"

namespace vellum {

const char* page_content_type(std::string_view path) {
  struct Type {
    std::string_view ext;
    const char* mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  for (const auto& t : kTypes) {
    // The first matching entry wins. Endings are compared as written, with no case folding, so
    // INDEX.HTML matches nothing here.
    if (path.ends_with(t.ext)) return t.mime;
  }
  // Any ending not in the table is sent as generic binary data.
  return "application/octet-stream";
}

}  // namespace vellum
