#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backup/walk/scanner.h"
#include "text/result.h"

namespace vellum {

// Path safety: where a task may read and write. Every check reads the
// file system afresh and never writes.

// The typed target folder made absolute, its deepest existing part replaced
// by its canonical path (links above the backup root are resolved here,
// once) and the missing rest appended unchanged. Creates nothing.
[[nodiscard]] Result<std::string> resolve_target_dir(std::string_view target_dir);

// A path source must be an absolute path of a real file or folder, not a
// link itself; FIFOs, sockets and devices are refused.
[[nodiscard]] Result<SourceKind> check_source_path(std::string_view source_path);

// Source and target folder may neither be equal nor contain one another
// (compared at component boundaries, lower-cased where the system folds
// case, and by the folders themselves wherever the paths differ).
[[nodiscard]] Status check_containment(std::string_view source_path, std::string_view resolved_target);

// The folder or file a task writes to inside its target must not be a link.
[[nodiscard]] Status check_backup_root_link(std::string_view backup_root_path);

// Free bytes of the disk holding the path (or its nearest existing parent).
[[nodiscard]] Result<std::uint64_t> free_space_bytes(std::string_view path);

// Whether one path text contains the other at component boundaries (or they
// are equal). Callers lower-case both first when case must not matter.
bool path_contains(std::string_view outer, std::string_view inner);

// Whether the target (its nearest existing folder) lies on the source's
// file system.
bool on_same_disk(const std::string& source, const std::string& target);

// Free space the planner asks for beyond the bytes it copies.
inline constexpr std::uint64_t kSpaceMargin = 64ull * 1024 * 1024;

// The verdict on free space: nothing to copy is always fine; otherwise the
// bytes plus the margin (saturating) must fit.
bool space_ok(std::uint64_t bytes_to_copy, std::uint64_t free_bytes);

}  // namespace vellum
