#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/error.h"

namespace vellum::platform {

// What changed below a watched folder. Paths are relative to the watched
// root, names as the file system spells them, "/" between them.
struct TreeEvent {
  enum class Kind : std::uint8_t {
    Changed,   // created, written, its permissions or times changed, or moved here
    Removed,   // deleted or moved away
    Overflow,  // events were lost: only a walk of the tree knows what changed
    // A folder could not be watched; its later changes go unseen. `limit`
    // is the system's number of watches when that is what ran out.
    WatchFailed,
  };
  Kind kind = Kind::Changed;
  std::string path;
  // A folder that appeared (created or moved in): everything inside it is
  // new to the watcher as well.
  bool is_folder = false;
  std::uint64_t limit = 0;
};

// Watches a folder and every folder below it, adding the folders that
// appear and following those moved within the tree. Links are never
// followed. Belongs to one thread.
class TreeWatch {
 public:
  // Watches `root` (links above the last component followed, at it not).
  // The events of folders that could not be watched come with the first read().
  [[nodiscard]] static SysResult<TreeWatch> open(const std::string& root);
  TreeWatch(TreeWatch&& other) noexcept;
  TreeWatch& operator=(TreeWatch&&) = delete;
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;
  ~TreeWatch();

  // Waits up to timeout_ms for changes and answers those that came (none
  // when the time passed).
  std::vector<TreeEvent> read(int timeout_ms);
  // How many folders are being watched.
  [[nodiscard]] std::size_t folder_count() const { return paths_.size(); }
  // The system's number of watches one user may hold, when it has one.
  static std::optional<std::uint64_t> watch_limit();

 private:
  TreeWatch() = default;
  void add_tree(const std::string& rel, std::vector<TreeEvent>& out);
  void drop_tree(const std::string& rel);
  void rename_tree(const std::string& from, const std::string& to);
  [[nodiscard]] std::string full(const std::string& rel) const;

  std::string root_;
  std::intptr_t handle_ = -1;
  // Watch descriptor -> folder relative to the root ("" for the root).
  std::unordered_map<int, std::string> paths_;
  std::vector<TreeEvent> pending_;
};

}  // namespace vellum::platform
