/*
 * Decides whether a mirror run's deletions are too many to carry out, and builds the message
 * naming the counts, percent and limit.
 */
#include "backup/deletion_guard.h"

#include <algorithm>

namespace vellum {

std::optional<DeletionGuard> deletion_guard_verdict(std::uint64_t deletions, std::uint64_t backup_entries,
                                                    bool source_empty, std::uint32_t limit_percent) {
  // A zero limit turns the guard off. Zero entries or zero deletions never trip it, which also
  // keeps the division below from dividing by zero.
  if (limit_percent == 0 || backup_entries == 0 || deletions == 0) return std::nullopt;
  // A limit above 100 acts as 100.
  const std::uint32_t limit = std::min<std::uint32_t>(limit_percent, 100);
  // Both sides widened by 100 first: 128-bit keeps huge counts exact.
  const auto scaled_deletions = static_cast<unsigned __int128>(deletions) * 100;
  const auto allowed = static_cast<unsigned __int128>(limit) * backup_entries;
  // An empty source trips the guard at any count. Otherwise it needs kGuardMinDeletions or more,
  // and more than the limit: with 30 deletions of 100 entries at limit 25, 3000 > 2500 trips.
  const bool trips = source_empty || (deletions >= kGuardMinDeletions && scaled_deletions > allowed);
  if (!trips) return std::nullopt;
  // The percent is rounded down, so 30 of 90 gives 33.
  return DeletionGuard{deletions, backup_entries, static_cast<std::uint64_t>(scaled_deletions / backup_entries),
                       limit};
}

std::string deletion_guard_text(const DeletionGuard& guard) {
  return "删除保护已触发：本次将删除备份中 " + std::to_string(guard.deletions) + " 项（共 " +
         std::to_string(guard.backup_entries) + " 项，占 " + std::to_string(guard.percent) + "%，上限 " +
         std::to_string(guard.limit_percent) + "%），已跳过全部删除；确认无误后可允许删除并重新运行";
}

}  // namespace vellum
