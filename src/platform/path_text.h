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

// Whether the system's own file systems take two names that differ only in
// case for one (Windows). On Linux they are two entries, and paths are
// compared by their bytes; a file system there that folds case anyway is
// told by the entries themselves (their device and inode).
#ifdef _WIN32
inline constexpr bool kNamesFoldCase = true;
#else
inline constexpr bool kNamesFoldCase = false;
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
// "\\server\share\", "\\?\D:\", "\\?\UNC\server\share\" or a device such as
// "\\?\Volume{...}\" (the separator after the root counted, when there is
// one). 0 for a path without one: "D:" alone and "\folder" hang on the
// current drive and folder.
inline std::size_t root_length(std::string_view path) {
#ifdef _WIN32
  const auto drive = [](std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  };
  if (drive(path)) return path.size() >= 3 && is_path_separator(path[2]) ? 3 : 0;
  if (path.size() < 3 || !is_path_separator(path[0]) || !is_path_separator(path[1])) return 0;
  std::size_t at = 2;
  if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_path_separator(path[3])) {
    at = 4;
    const std::string_view rest = path.substr(at);
    if (drive(rest)) return rest.size() >= 3 && is_path_separator(rest[2]) ? at + 3 : at + 2;
    const bool unc =
        rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") && is_path_separator(rest[3]);
    if (!unc) {
      // "\\.\PhysicalDrive0", "\\?\Volume{...}": the device's name is the root.
      const auto end = next_separator(path, at);
      return end == std::string_view::npos ? path.size() : end + 1;
    }
    at += 4;
  }
  // \\server\share\ : two names after the leading separators.
  for (int part = 0; part < 2; ++part) {
    const auto end = next_separator(path, at);
    if (end == at) return 0;
    if (end == std::string_view::npos) return path.size();
    at = end + 1;
  }
  return at;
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

// Whether a part of a relative path from outside can be a name inside a
// folder here. On Windows "\\" would be a separator and ":" a drive or an
// alternate data stream; no Windows file system lets a name hold either.
constexpr bool is_plain_name(std::string_view name) {
#ifdef _WIN32
  return name.find_first_of("\\:") == std::string_view::npos;
#else
  static_cast<void>(name);
  return true;
#endif
}

// The last name of a path given as text: what follows its last separator.
inline std::string_view last_name(std::string_view path) {
  const auto at = last_separator(path);
  return at == std::string_view::npos ? path : path.substr(at + 1);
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
