#include "platform/folder.h"

#include <cerrno>

namespace vellum::platform {

SysResult<void> Folder::remove_tree(const std::string& name) const {
  const auto st = stat_entry(name);
  if (st && st->type == FileType::Directory) {
    auto inner = open_folder(name);
    if (!inner) return std::unexpected(inner.error());
    auto entries = inner->list();
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
      if (auto removed = inner->remove_tree(entry.name); !removed) return removed;
    }
  }
  auto removed = remove_entry(name);
  if (removed || removed.error().not_found()) return {};
  // A folder still holding entries reports as such, whichever code the system chose.
  if (removed.error().not_empty()) return sys_fail(ENOTEMPTY);
  return removed;
}

}  // namespace vellum::platform
