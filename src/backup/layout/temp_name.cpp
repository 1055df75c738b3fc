/*
 * Builds and recognises names of the form ".<name>.<uuid><suffix>" for temporary copy files.
 * temp_file_name shortens the name part to keep the whole within 255 bytes. uuid_part parses a
 * name from its end. is_temp_file_name_for rebuilds the expected name from the parsed UUID, so a
 * shortened name part is matched exactly.
 */
#include "backup/layout/temp_name.h"

#include <cstddef>

namespace vellum {

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kUuidBytes = 36;

bool is_uuid_v4(std::string_view s) {
  if (s.size() != kUuidBytes) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Hyphens must sit at offsets 8, 13, 18 and 23; every other byte must be a lower-case hex
    // digit.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // The version digit at 14 must be '4', and the variant digit at 19 one of 8, 9, a or b.
  return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

// The UUID part of a temporary file's name; empty when the name has another form.
std::string_view uuid_part(std::string_view name) {
  const std::string_view suffix(kTempSuffix);
  // ".", at least one byte of name, ".", the UUID, the suffix.
  if (name.size() < 3 + kUuidBytes + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) return {};
  const std::string_view uuid = name.substr(name.size() - suffix.size() - kUuidBytes, kUuidBytes);
  // The byte just before the UUID must be the dot that ends the name part.
  if (name[name.size() - suffix.size() - kUuidBytes - 1] != '.' || !is_uuid_v4(uuid)) return {};
  return uuid;
}

}  // namespace

std::string temp_file_name(std::string_view target_name, std::string_view uuid) {
  // With a 36-byte UUID and the 14-byte suffix, fixed is 52, so at most 203 bytes of the name are
  // kept.
  const std::size_t fixed = 2 + uuid.size() + std::string_view(kTempSuffix).size();
  std::size_t keep = target_name.size();
  if (fixed + keep > kMaxNameBytes) {
    keep = kMaxNameBytes > fixed ? kMaxNameBytes - fixed : 0;
    // Back up over continuation bytes so no character is split.
    while (keep > 0 && (static_cast<unsigned char>(target_name[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string name;
  name.reserve(fixed + keep);
  name.push_back('.');
  name.append(target_name.substr(0, keep));
  name.push_back('.');
  name.append(uuid);
  name.append(kTempSuffix);
  return name;
}

bool is_temp_file_name(std::string_view name) { return !uuid_part(name).empty(); }

bool is_temp_file_name_for(std::string_view name, std::string_view target_name) {
  const std::string_view uuid = uuid_part(name);
  // The name matches only if rebuilding it from target_name, with the same UUID and shortening,
  // gives the same bytes.
  return !uuid.empty() && temp_file_name(target_name, uuid) == name;
}

}  // namespace vellum
