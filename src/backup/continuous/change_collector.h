#pragma once

// continuous/: backing up what changed without walking the tree.
//   the watcher's events -> change_collector (quiet time, a cap, what the
//   exclusions leave out, overflow meaning a full run) -> targeted_plan
//   looks at each changed path again and makes a small plan that the
//   ordinary applier carries out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backup/walk/exclude.h"
#include "platform/tree_watch.h"

namespace vellum {

// Whether the path (relative to the source root) or a folder above it is
// excluded: a change inside an excluded folder is as excluded as the folder.
bool excluded_or_inside(const ExcludeMatcher& excludes, std::string_view path);

// The changes of one watched task between two runs, and when they are due.
// Times are the caller's monotonic milliseconds, so a test drives the clock.
// Not thread-safe; the watching thread owns it.
class ChangeCollector {
 public:
  struct Options {
    std::int64_t quiet_ms = 10'000;  // no change for this long: the changes are due
    std::int64_t cap_ms = 300'000;   // due at the latest this long after the first change
    // More paths than this and the next run is a full one: a bounded list
    // for a disk that stays away or a tree that changes everywhere.
    std::size_t max_paths = 10'000;
  };
  // excludes: the task's effective list; paths relative to the source root.
  ChangeCollector(Options options, const std::vector<std::string>& excludes);

  void add(const platform::TreeEvent& event, std::int64_t now_ms);
  // Only a walk of the whole tree can tell what changed now. `at_once`:
  // due now, without waiting for the quiet time (watching starts, the disk
  // is back).
  void need_full(std::int64_t now_ms, bool at_once = false);

  // Whether a run should go now.
  [[nodiscard]] bool due(std::int64_t now_ms) const;
  // The instant the changes collected fall due; nothing when there are none.
  [[nodiscard]] std::optional<std::int64_t> due_at() const;
  // How many paths wait (a pending full run counts as what it knows).
  [[nodiscard]] std::size_t pending() const { return paths_.size(); }
  [[nodiscard]] bool full_pending() const { return full_; }

  struct Batch {
    bool full = false;
    std::vector<std::string> paths;  // sorted, each once; empty for a full run
  };
  // Hands over what was collected and starts afresh.
  Batch take();

 private:
  void touched(std::int64_t now_ms);

  Options options_;
  ExcludeMatcher excludes_;
  std::set<std::string> paths_;
  bool full_ = false;
  std::optional<std::int64_t> first_ms_;
  std::int64_t last_ms_ = 0;
  bool at_once_ = false;
};

}  // namespace vellum
