#include "platform/paths.h"

// windows.h comes before the headers that build on it.
// clang-format off
#include "platform/win32_support.h"

// The known folders' ids are defined here rather than taken from a library.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <cstdlib>
#include <vector>

#include "platform/path_parts.h"
#include "platform/path_text.h"

namespace vellum::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::wstring> environment_wide(const wchar_t* name) {
  const DWORD need = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (need == 0) return std::nullopt;
  std::wstring value(need, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), need);
  if (got == 0 || got >= need) return std::nullopt;
  value.resize(got);
  return value;
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::optional<fs::path> out;
  if (SUCCEEDED(hr) && raw != nullptr && *raw != L'\0') out = fs::path(std::wstring(raw));
  ::CoTaskMemFree(raw);
  return out;
}

// The roaming application data folder (%APPDATA%): settings that follow the
// user from machine to machine in a domain.
std::optional<fs::path> roaming_app_data() {
  if (auto folder = known_folder(FOLDERID_RoamingAppData)) return folder;
  if (auto env = environment_wide(L"APPDATA"); env && is_absolute_path(win32::narrow(*env))) return fs::path(*env);
  return std::nullopt;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

SysResult<fs::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return win32::fail_last();
    if (got < buffer.size()) {
      buffer.resize(got);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<fs::path> home_dir() {
  if (auto profile = known_folder(FOLDERID_Profile)) return profile;
  if (auto env = environment_wide(L"USERPROFILE"); env && is_absolute_path(win32::narrow(*env))) {
    return fs::path(*env);
  }
  return std::nullopt;
}

std::optional<fs::path> user_data_home() { return roaming_app_data(); }

std::optional<fs::path> user_config_home() { return roaming_app_data(); }

std::optional<fs::path> desktop_dir() { return known_folder(FOLDERID_Desktop); }

// Drive and separator ("D:\", "D:/"), UNC ("\\server\share"), or a device
// or "\\?\" path. "D:" alone and "\folder" depend on the current drive and
// folder, so they are not absolute.
bool is_absolute_path(std::string_view text) {
  if (text.size() >= 3 && is_drive_letter(text[0]) && text[1] == ':' && is_separator(text[2])) return true;
  return text.size() >= 3 && is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2]);
}

std::string normalize_lexical(std::string_view absolute) {
  const std::size_t root_end = std::min(root_length(absolute), absolute.size());
  std::string root(absolute.substr(0, root_end));
  for (auto& c : root) {
    if (c == '/') c = '\\';
  }
  if (!root.empty() && root.back() != '\\') root.push_back('\\');
  const bool verbatim = root.starts_with("\\\\?\\");
  // As GetFullPathNameW does, trailing dots and spaces of a name are not
  // part of it; a "\\?\" path is taken verbatim.
  const auto parts = tidy_components(absolute.substr(root_end), "\\/", !verbatim);
  std::string out = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(parts[i]);
  }
  return out;
}

}  // namespace vellum::platform
