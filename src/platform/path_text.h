#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Paths as text, the same on every system: UTF-8, with this system's
// separators. The upper layers take paths apart and put them together with
// these helpers only, never with a bare '/' or path.native().
namespace vellum::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// '/' everywhere; on Windows '\' as well, which Windows takes as the same.
constexpr bool is_path_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Where the last separator stands, or npos.
inline std::size_t last_separator(std::string_view path) {
  for (std::size_t i = path.size(); i-- > 0;) {
    if (is_path_separator(path[i])) return i;
  }
  return std::string_view::npos;
}

// Where the first separator at or after `from` stands, or npos.
inline std::size_t next_separator(std::string_view path, std::size_t from = 0) {
  for (std::size_t i = from; i < path.size(); ++i) {
    if (is_path_separator(path[i])) return i;
  }
  return std::string_view::npos;
}

// How long the root of an absolute path is: "/" on Linux; on Windows "D:\",
// "\\server\share\" or "\\?\D:\" (the separator after the root counted).
// 0 for a path without one.
inline std::size_t root_length(std::string_view path) {
#ifdef _WIN32
  std::size_t at = 0;
  if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) {
    at = 4;
    if (path.substr(at).starts_with("UNC\\")) {
      at += 4;
    } else {
      path = path.substr(at);
      const auto drive = root_length(path);
      return drive == 0 ? 0 : at + drive;
    }
  } else if (path.size() >= 3 && path[1] == ':' && is_path_separator(path[2]) &&
             ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 3;
  } else if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
    at = 2;
  } else {
    return 0;
  }
  // \\server\share\ : two names after the leading separators.
  const auto server_end = next_separator(path, at);
  if (server_end == std::string_view::npos || server_end == at) return 0;
  const auto share_end = next_separator(path, server_end + 1);
  if (share_end == server_end + 1) return 0;
  return share_end == std::string_view::npos ? path.size() : share_end + 1;
#else
  return path.starts_with('/') ? 1 : 0;
#endif
}

// A path's text as UTF-8 (Windows keeps paths in UTF-16).
inline std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
#else
  return path.native();
#endif
}

// A path from UTF-8 text.
inline std::filesystem::path path_of_text(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(text);
#endif
}

}  // namespace vellum::platform
