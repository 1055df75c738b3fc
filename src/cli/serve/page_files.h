#pragma once

#include <span>
#include <string_view>

namespace vellum::serve {

// A file built into the executable: its path from the root ("/index.html")
// and its bytes. The tables are generated from ui/dist and from
// src/cli/serve/files by cmake/embed_page_table.cmake.
struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

// The built page, exactly as the window shows it.
std::span<const EmbeddedFile> page_files();
// The served page's own files: its host script and the sign-in page.
std::span<const EmbeddedFile> serve_files();

}  // namespace vellum::serve
