#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/messages.h"
#include "platform/folder.h"

namespace vellum {

using FolderRef = std::shared_ptr<const platform::Folder>;

// Why a folder could not be reached.
struct ReachFailure {
  bool not_found = false;  // a folder on the way is not there
  bool link = false;       // a link stands on the way
  std::string text;        // the reason, as users read it
};

// The folders below one root, each opened from its parent's handle, one
// component at a time and never through a link, as the planner walks them:
// a folder of the backup or the source replaced by a link after planning
// stops the items below it instead of leading out of the tree. The handles
// of the folder reached last are kept, so the next item in plan order,
// mostly in the same folder, costs no lookup. A chain belongs to one
// thread; the handles it answers may be passed on to others.
class FolderChain {
 public:
  // root: opened by its path when first needed; links above it are
  // followed, a link at it only with follow_root. link_text: how a link on
  // the way (the root included) is reported, followed by its path.
  FolderChain(std::string root, bool follow_root, std::string link_text);

  // From now on the root is this folder, whatever its path leads to: one
  // checked once stays the one written to.
  void adopt_root(FolderRef root);

  // The folder at rel (raw names, "/" between them; "" for the root). With
  // create, folders that are missing are made on the way.
  [[nodiscard]] std::expected<FolderRef, ReachFailure> reach(std::string_view rel, bool create);
  // The folder at rel was removed: its handle and those below it go.
  void forget(std::string_view rel);
  // The root joined with rel, as text.
  [[nodiscard]] std::string display(std::string_view rel) const;

 private:
  [[nodiscard]] ReachFailure failure(const platform::SysError& error, std::string_view rel) const;

  std::string root_;
  bool follow_root_;
  std::string link_text_;
  FolderRef root_folder_;
  // The folders below the root last reached, outermost first.
  std::vector<std::pair<std::string, FolderRef>> open_;
};

// "a/b/c" as its folder "a/b" and its name "c"; a name alone lies in "".
std::pair<std::string_view, std::string_view> split_parent(std::string_view rel);

}  // namespace vellum
