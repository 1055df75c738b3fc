/*
 * Chooses the open dialog's starting folder from typed text by expanding "~", normalizing the
 * path, and climbing to the nearest existing folder.
 */
#include "app/desktop/dialog_start.h"

#include <string>

#include "platform/file_info.h"
#include "platform/path_text.h"
#include "platform/paths.h"

namespace vellum {

namespace fs = std::filesystem;

namespace {

bool is_folder(const std::string& path) {
  const auto st = platform::stat_follow(path);
  return st && st->type == platform::FileType::Directory;
}

}  // namespace

fs::path dialog_start_folder(std::string_view current, const fs::path& home) {
  std::string text(current);
  if (text == "~" || text.starts_with("~/")) text = platform::path_text(home) + text.substr(1);
  if (!platform::is_absolute_path(text)) return home;
  fs::path candidate = platform::path_of_text(platform::normalize_lexical(text));
  // "/" is only where the user means to be when the field says so.
  const bool root_asked = candidate == candidate.root_path();
  // Example: with only /home/u on disk, /home/u/new/sub climbs to /home/u; reaching "/" without
  // finding a folder returns home.
  while (!is_folder(platform::path_text(candidate))) {
    if (candidate == candidate.root_path()) return home;
    candidate = candidate.parent_path();
  }
  // Climbing all the way up to "/" from a deeper path returns home instead.
  if (candidate == candidate.root_path() && !root_asked) return home;
  return candidate;
}

}  // namespace vellum
