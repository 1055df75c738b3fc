/*
 * Gives tests single-path forms of the target link check and of the copy through a temporary file.
 * It also makes symbolic links and reports whether the system shows them as links, and supplies
 * the system's own wording for a missing file or a non-folder. The copy opens the source and
 * target folders and stages the bytes beside the target with stage_copy. It renames with
 * commit_copy only when staging reports Copied.
 */
#include "support/path_checks.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backup/copy/copy_ahead.h"
#include "backup/walk/scanner.h"
#include "platform/file_copy.h"
#include "platform/file_info.h"
#include "platform/folder.h"
#include "platform/path_text.h"
#include "text/sys_error_text.h"
#include "text/utf8.h"

namespace vellum {

namespace fs = std::filesystem;

namespace {

// The parent of a normalised absolute path; nothing for "/".
std::optional<std::string> parent_of(std::string_view path) {
  // "/" and "" have no parent; "/a" has "/" as its parent, because its only slash is at position
  // 0.
  if (path.size() <= 1) return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

}  // namespace

Status check_target_path_links(std::string_view resolved_target, std::string_view relative_path) {
  std::string current = join_path(resolved_target, relative_path);
  for (;;) {
    // The walk runs from the full path upward and stops at the target itself, which is not
    // checked. For target "/t" and relative path "a/b" it checks "/t/a/b", then "/t/a", then
    // stops. A path that cannot be read is not treated as a link, and the walk goes on upward.
    if (current == resolved_target) return {};
    if (auto own = platform::stat_no_follow(current); own && own->type == platform::FileType::Symlink) {
      return fail("目标路径含符号链接或目录联接: " + lossy_text(current));
    }
    auto parent = parent_of(current);
    // Reaching the top without meeting the target counts as no link found.
    if (!parent) return {};
    current = std::move(*parent);
  }
}

CopyOutcome copy_file_via_temp(const fs::path& source, const fs::path& target, const CancelFlag& cancel) {
  auto src_dir = platform::Folder::open(source.parent_path().string(), true);
  if (!src_dir) return copy_failed(src_dir.error().text());
  auto src = src_dir->open_source_entry(source.filename().string());
  if (!src) return copy_failed(error_text(src.error()));
  if (src->is_directory) return copy_failed("source is not a regular file");
  auto dir = platform::Folder::open(target.parent_path().string(), true);
  if (!dir) return copy_failed(dir.error().text());
  // stage_copy shares ownership of the target folder, and the same folder is then handed to
  // commit_copy for the rename.
  const auto folder = std::make_shared<const platform::Folder>(std::move(*dir));
  const std::string name = target.filename().string();
  const StagedCopy staged = stage_copy(std::move(*src), folder, name, cancel, false);
  // Failures and cancellation come back from staging unchanged, and the commit step is not
  // reached.
  if (staged.outcome.kind != CopyOutcome::Kind::Copied) return staged.outcome;
  return commit_copy(staged, *folder, name, nullptr);
}

namespace test {

namespace {

// A link that cannot be made is a fault on Linux (it throws there, as any
// other fixture would) and a limit of Wine on Windows.
bool make_link(const fs::path& to, const fs::path& link, bool folder) {
#ifdef _WIN32
  std::error_code ec;
  folder ? fs::create_directory_symlink(to, link, ec) : fs::create_symlink(to, link, ec);
  if (ec) return false;
#else
  folder ? fs::create_directory_symlink(to, link) : fs::create_symlink(to, link);
#endif
  // Success is judged by what the platform layer reads back without following the link, not by the
  // creation call alone.
  const auto own = platform::stat_no_follow(platform::path_text(link));
  return own && own->type == platform::FileType::Symlink;
}

}  // namespace

bool make_folder_link(const fs::path& to, const fs::path& link) { return make_link(to, link, true); }

bool make_file_link(const fs::path& to, const fs::path& link) { return make_link(to, link, false); }

namespace {

// Linux's words as they are; on Windows the system's message for the error.
std::string system_words([[maybe_unused]] std::string_view linux_words, [[maybe_unused]] int errno_value,
                         [[maybe_unused]] std::uint32_t windows_error) {
#ifdef _WIN32
  platform::SysError error(errno_value);
  error.native = windows_error;
  return error.text();
#else
  return std::string(linux_words);
#endif
}

}  // namespace

std::string missing_file_text() {
  return system_words("No such file or directory (os error 2)", ENOENT, 2);  // ERROR_FILE_NOT_FOUND
}

std::string not_a_folder_text() {
  return system_words("Not a directory (os error 20)", ENOTDIR, 267);  // ERROR_DIRECTORY
}

}  // namespace test

}  // namespace vellum
