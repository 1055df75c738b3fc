/*
 * Gathers a watched task's changed paths between runs and decides when they fall due. add filters
 * events through the exclusions and keeps each path once; an overflow, a failed watch or too many
 * paths turn the batch into a full run and drop the list. due_at reads the first and last change
 * times, and take hands the batch over and starts afresh.
 */
#include "backup/continuous/change_collector.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/walk/exclude.h"
#include "platform/tree_watch.h"

namespace vellum {

// Checks each folder prefix before the whole path: for "a/b/c" it asks about "a", then "a/b", then
// "a/b/c".
bool excluded_or_inside(const ExcludeMatcher& excludes, std::string_view path) {
  if (excludes.empty()) return false;
  for (std::size_t cut = path.find('/'); cut != std::string_view::npos; cut = path.find('/', cut + 1)) {
    if (excludes.matches(path.substr(0, cut))) return true;
  }
  return excludes.matches(path);
}

ChangeCollector::ChangeCollector(Options options, const std::vector<std::string>& excludes)
    : options_(options), excludes_(excludes) {}

void ChangeCollector::touched(std::int64_t now_ms) {
  if (!first_ms_) first_ms_ = now_ms;
  last_ms_ = now_ms;
}

void ChangeCollector::add(const platform::TreeEvent& event, std::int64_t now_ms) {
  using Kind = platform::TreeEvent::Kind;
  if (event.kind == Kind::Overflow || event.kind == Kind::WatchFailed) {
    need_full(now_ms);
    return;
  }
  // Ignored paths leave the timing alone, so changes in excluded folders never start or delay a
  // run.
  if (event.path.empty() || excluded_or_inside(excludes_, event.path)) return;
  touched(now_ms);
  // A pending full run still moves the quiet time but keeps no paths.
  if (full_) return;
  paths_.insert(event.path);
  if (paths_.size() > options_.max_paths) need_full(now_ms);
}

void ChangeCollector::need_full(std::int64_t now_ms, bool at_once) {
  touched(now_ms);
  if (at_once) at_once_ = true;
  full_ = true;
  paths_.clear();
}

std::optional<std::int64_t> ChangeCollector::due_at() const {
  if (!first_ms_) return std::nullopt;
  if (at_once_) return first_ms_;
  // Example: with the first change at 0, the last at 8000, quiet_ms 10000 and cap_ms 300000, the
  // changes are due at 18000.
  return std::min(last_ms_ + options_.quiet_ms, *first_ms_ + options_.cap_ms);
}

bool ChangeCollector::due(std::int64_t now_ms) const {
  const auto at = due_at();
  return at && now_ms >= *at;
}

ChangeCollector::Batch ChangeCollector::take() {
  Batch batch{full_, {paths_.begin(), paths_.end()}};
  paths_.clear();
  full_ = false;
  at_once_ = false;
  first_ms_.reset();
  return batch;
}

}  // namespace vellum
