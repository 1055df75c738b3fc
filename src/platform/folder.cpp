#include "platform/folder.h"

#include <cerrno>

namespace vellum::platform {

Status Folder::remove_tree(const std::string& name) const {
  const auto st = stat_entry(name);
  if (st && st->type == FileType::Directory) {
    auto inner = open_folder(name);
    if (!inner) return fail(inner.error().text());
    auto entries = inner->list();
    if (!entries) return fail(entries.error().text());
    for (const auto& entry : *entries) {
      if (auto removed = inner->remove_tree(entry.name); !removed) return removed;
    }
  }
  const auto removed = remove_entry(name);
  if (removed.outcome == RemoveOutcome::Failed) return fail(removed.error);
  if (removed.outcome == RemoveOutcome::NotEmpty) return fail(system_error_text(ENOTEMPTY));
  return {};
}

}  // namespace vellum::platform
