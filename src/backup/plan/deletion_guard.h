#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/records.h"

namespace vellum {

// A mirror run carries a wiped or emptied source into its backup unless
// something stops it. The guard trips when the source has nothing left
// besides its root while the backup has entries, or when at least
// kGuardMinDeletions deletions are more than limit_percent % of the
// backup's entries (root not counted). A limit of 0 switches it off.
inline constexpr std::uint64_t kGuardMinDeletions = 20;
inline constexpr std::uint32_t kDefaultGuardPercent = 50;

std::optional<DeletionGuard> deletion_guard_verdict(std::uint64_t deletions, std::uint64_t backup_entries,
                                                    bool source_empty, std::uint32_t limit_percent);

// The summary's error for a tripped guard.
std::string deletion_guard_text(const DeletionGuard& guard);

}  // namespace vellum
