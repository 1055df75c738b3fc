/*
 * Turns /proc/self/mountinfo text into MountPoint records. Each line is split on spaces, and its
 * major:minor field becomes one device number. Its root and mount point are unescaped, and the
 * type is taken from the field after the lone "-". A line that fails any step is dropped silently.
 */
#include "platform/mounts.h"

// Reading the mount table's text: plain parsing, the same on every system.

namespace vellum::platform {

namespace {

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape_octal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto octal = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash without three octal digits after it is copied as is; the bounds test in octal
    // keeps a trailing backslash inside the string.
    if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      // Example: "\040" gives 0*64 + 4*8 + 0 = 32, a space, and i then skips the three digits.
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    // Runs of spaces yield no empty fields, so field indexes count real fields only.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::uint64_t> read_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The device number glibc's makedev() makes of a major and minor number.
constexpr std::uint64_t device_number(std::uint64_t major, std::uint64_t minor) {
  // Example: major 8, minor 1 gives (8 << 8) | 1 = 2049.
  return ((major & 0xfffff000ULL) << 32) | ((major & 0xfffULL) << 8) | ((minor & 0xffffff00ULL) << 12) |
         (minor & 0xffULL);
}

}  // namespace

std::vector<MountPoint> parse_mountinfo(std::string_view text) {
  std::vector<MountPoint> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // A last line without a newline is still parsed; text then becomes empty and ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // id parent major:minor root mount-point options [optional...] - type source super
    const auto fields = split_spaces(line);
    if (fields.size() < 7) continue;
    const auto colon = fields[2].find(':');
    if (colon == std::string_view::npos) continue;
    const auto major = read_number(fields[2].substr(0, colon));
    const auto minor = read_number(fields[2].substr(colon + 1));
    if (!major || !minor) continue;
    MountPoint m;
    m.device = device_number(*major, *minor);
    m.fs_root = unescape_octal(fields[3]);
    m.path = unescape_octal(fields[4]);
    // The optional fields vary in number, so "-" is searched from index 6; without it, or with
    // nothing after it, fs_type stays empty.
    for (std::size_t i = 6; i + 1 < fields.size(); ++i) {
      if (fields[i] == "-") {
        m.fs_type = std::string(fields[i + 1]);
        break;
      }
    }
    // Entries whose mount point is not absolute are dropped.
    if (m.path.empty() || m.path.front() != '/') continue;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace vellum::platform
