#pragma once

#include <filesystem>
#include <string_view>

#include "backup/cancel_flag.h"
#include "backup/staged_copy.h"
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

}  // namespace vellum
