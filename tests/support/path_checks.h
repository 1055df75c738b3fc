#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "backup/cancel_flag.h"
#include "backup/copy/staged_copy.h"
#include "text/result.h"

namespace vellum {

// Single-item forms of what the planner and the applier do for whole trees,
// for tests that look at one path at a time.

// Neither target/relative_path nor any folder between it and the target may
// be a link.
[[nodiscard]] Status check_target_path_links(std::string_view resolved_target, std::string_view relative_path);

// Copies a file into a new temporary file beside the target and renames it
// over the target, so the target holds either its old bytes or the whole
// new file. The cancel flag is looked at before the first chunk and after
// every chunk of at most 256 KiB. On failure or cancellation the temporary
// file is removed and the target is untouched.
CopyOutcome copy_file_via_temp(const std::filesystem::path& source, const std::filesystem::path& target,
                               const CancelFlag& cancel);

namespace test {

// Makes `link` a symbolic link to the folder (or file) `to`. False where the
// system makes no link that this program sees as one: Wine keeps its files
// on the host's file system and cannot. On Linux a link that cannot be made
// throws, as any other fixture would.
[[nodiscard]] bool make_folder_link(const std::filesystem::path& to, const std::filesystem::path& link);
[[nodiscard]] bool make_file_link(const std::filesystem::path& to, const std::filesystem::path& link);
inline constexpr const char* kNoLinksHere = "this system cannot create a symbolic link that reads as one (Wine)";

// The system's words for a file that is not there, as a failure's text ends
// with them: "No such file or directory (os error 2)" on Linux, the system's
// message for ERROR_FILE_NOT_FOUND on Windows.
std::string missing_file_text();
// ... and for a file where a folder is to be: "Not a directory (os error 20)"
// on Linux, the message of ERROR_DIRECTORY on Windows.
std::string not_a_folder_text();

}  // namespace test

}  // namespace vellum
