/*
 * Decides whether a mirror run's deletions trip the guard, and words the summary error for a guard
 * that does. A tripped verdict carries the counts, the share in whole percent and the capped
 * limit, which the text reads back.
 */
#include "backup/plan/deletion_guard.h"

#include <algorithm>

#include "backup/messages.h"

namespace vellum {

std::optional<DeletionGuard> deletion_guard_verdict(std::uint64_t deletions, std::uint64_t backup_entries,
                                                    bool source_empty, std::uint32_t limit_percent) {
  // A zero limit, an empty backup or no deletions never trips, even with an empty source. This
  // also keeps the division below from ever seeing zero.
  if (limit_percent == 0 || backup_entries == 0 || deletions == 0) return std::nullopt;
  // Limits above 100 act as 100, and the verdict reports the capped value.
  const std::uint32_t limit = std::min<std::uint32_t>(limit_percent, 100);
  // Both sides widened by 100 first: 128-bit keeps huge counts exact.
  const auto scaled_deletions = static_cast<unsigned __int128>(deletions) * 100;
  const auto allowed = static_cast<unsigned __int128>(limit) * backup_entries;
  // For example, 30 deletions of 50 entries at limit 50 give 3000 > 2500 and trip. 10 deletions of
  // 15 give 1000 > 750 but stay under the minimum of 20.
  const bool trips = source_empty || (deletions >= kGuardMinDeletions && scaled_deletions > allowed);
  if (!trips) return std::nullopt;
  // The share is truncated, so 30 deletions of 45 entries report 66.
  return DeletionGuard{deletions, backup_entries, static_cast<std::uint64_t>(scaled_deletions / backup_entries), limit};
}

std::string deletion_guard_text(const DeletionGuard& guard) {
  return kGuardTrippedDeletions + std::to_string(guard.deletions) + kGuardTrippedOf +
         std::to_string(guard.backup_entries) + kGuardTrippedShare + std::to_string(guard.percent) +
         kGuardTrippedLimit + std::to_string(guard.limit_percent) + kGuardTrippedEnd;
}

}  // namespace vellum
