/*
 * Opens the folders below one root step by step, each from its parent's handle. The handles of the
 * path reached last are kept in open_, so the next reach reuses their common prefix. reach opens
 * the root lazily, adopt_root replaces it and drops the cache, and forget trims the cache after a
 * removal. Handles are shared pointers, so those already handed out outlive the cache.
 */
#include "backup/walk/folder_chain.h"

#include <cerrno>

#include "backup/layout/relative_path.h"
#include "text/utf8.h"

namespace vellum {

namespace {

// The non-empty components of a relative path, in order.
std::vector<std::string_view> components(std::string_view rel) {
  // Empty parts are dropped, so "a//b/" and "/a/b" give the same parts as "a/b".
  std::vector<std::string_view> out;
  while (!rel.empty()) {
    const auto slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

std::pair<std::string_view, std::string_view> split_parent(std::string_view rel) {
  const auto slash = rel.rfind('/');
  // A leading slash leaves an empty folder part: "/a" gives {"", "a"}.
  if (slash == std::string_view::npos) return {std::string_view(), rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

FolderChain::FolderChain(std::string root, bool follow_root, std::string link_text)
    : root_(std::move(root)), follow_root_(follow_root), link_text_(std::move(link_text)) {}

void FolderChain::adopt_root(FolderRef root) {
  root_folder_ = std::move(root);
  open_.clear();
}

std::string FolderChain::display(std::string_view rel) const {
  if (rel.empty()) return lossy_text(root_);
  return lossy_text(join_path(root_, rel));
}

ReachFailure FolderChain::failure(const platform::SysError& error, std::string_view rel) const {
  // ELOOP is reported as a link on the way, worded with link_text_ and the path. Any other error
  // keeps the system's text and whether it was a not-found.
  if (error.code == ELOOP) return {false, true, link_text_ + display(rel)};
  return {error.not_found(), false, error.text()};
}

std::expected<FolderRef, ReachFailure> FolderChain::reach(std::string_view rel, bool create) {
  if (!root_folder_) {
    auto opened = platform::Folder::open(root_, follow_root_);
    if (!opened) return std::unexpected(failure(opened.error(), {}));
    root_folder_ = std::make_shared<const platform::Folder>(std::move(*opened));
  }
  const std::vector<std::string_view> parts = components(rel);
  std::size_t kept = 0;
  while (kept < open_.size() && kept < parts.size() && open_[kept].first == parts[kept]) ++kept;
  open_.resize(kept);
  for (std::size_t i = kept; i < parts.size(); ++i) {
    // The part of rel up to and including this component, for messages.
    const std::string_view here =
        rel.substr(0, static_cast<std::size_t>(parts[i].data() - rel.data()) + parts[i].size());
    // Names come from folder listings; these two would leave the tree.
    if (parts[i] == "." || parts[i] == "..") return std::unexpected(failure(platform::SysError{EINVAL}, here));
    const platform::Folder& parent = i == 0 ? *root_folder_ : *open_[i - 1].second;
    const std::string name(parts[i]);
    auto child = parent.open_folder(name);
    // Only ENOENT leads to making a folder. Any other open error fails below.
    if (!child && create && child.error().code == ENOENT) {
      auto made = parent.make_folder(name);
      // Someone else may have made it meanwhile; opening it decides.
      if (!made && made.error().code != EEXIST) return std::unexpected(failure(made.error(), here));
      child = parent.open_folder(name);
    }
    if (!child) return std::unexpected(failure(child.error(), here));
    open_.emplace_back(name, std::make_shared<const platform::Folder>(std::move(*child)));
  }
  return parts.empty() ? root_folder_ : open_.back().second;
}

void FolderChain::forget(std::string_view rel) {
  const std::vector<std::string_view> parts = components(rel);
  if (parts.empty()) return;
  // Trims at rel's last component only when the cache follows all of rel. With "a/b/c" open,
  // forgetting "a/b" leaves "a". A rel that diverges, or goes deeper than the cache, leaves it as
  // is.
  for (std::size_t i = 0; i < open_.size() && i < parts.size(); ++i) {
    if (open_[i].first != parts[i]) return;
    if (i + 1 == parts.size()) {
      open_.resize(i);
      return;
    }
  }
}

}  // namespace vellum
