#include "backup/plan/plan_walk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "backup/layout/path_safety.h"
#include "backup/messages.h"
#include "backup/walk/exclude.h"
#include "backup/walk/folder_chain.h"
#include "backup/walk/folder_listing.h"
#include "platform/file_info.h"
#include "text/text_case.h"
#include "text/utf8.h"

namespace vellum {

namespace {

using platform::FileType;

// What is known of the path target/key of a source entry before asking the
// file system: the backup folder's listing often answers already.
enum class Exact { Unknown, Missing, Present, Link };

// A folder of either tree, held open: its entries are examined and its
// sub-folders opened relative to it, so that a folder swapped for a link
// after it was listed cannot lead the walk out of its tree. The path is for
// items and messages only.
struct OpenDir {
  std::string disk;
  platform::DirStream dir;
};
using DirRef = std::shared_ptr<const OpenDir>;

// One entry on either side. Entries of one folder level whose names are equal
// when lower-cased form a group; groups are compared as a whole.
struct Node {
  std::string key;      // relative path, starting with the backup root name
  std::string raw_key;  // key as the file system spells it, when that is not key itself
  // The folder it lies in and its name there, as the file system spells it.
  // Its place on disk is spelled out only when an item or a message needs
  // it: most entries of a large tree are unchanged, and their paths would
  // be built and thrown away by the hundred thousand.
  DirRef parent;
  std::string name;
  std::string disk;  // where it is on disk, for an entry without a parent (a walk root)
  // Of a source entry: the backup folder that holds target/key, when it is
  // open; none when it is missing or could not be reached.
  DirRef target_parent;
  std::string excl;     // path relative to its walk root, for the exclude test
  std::string lowered;  // its last component lower-cased
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::uint64_t holes = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t links = 1;
  bool is_dir = false;
  bool is_link = false;     // a symbolic link, kept as itself
  std::string link_target;  // its text
  std::int32_t link_nanos = 0;
  bool backup = false;
  bool has_path = true;       // root entries of a source carry no source path
  bool desktop_root = false;  // children are the desktop's items
  bool is_root = false;       // the source's root entry (named like the backup root)
  bool exact_name = true;     // the name's bytes are valid text
  bool modified_known = true;
  Exact exact = Exact::Unknown;
};

std::string disk_path(const Node& n) { return n.parent ? join_path(n.parent->disk, n.name) : n.disk; }

const std::string& raw_key(const Node& n) { return n.raw_key.empty() ? n.key : n.raw_key; }

// The name of a source entry's counterpart in target_parent.
std::string_view target_name(const Node& n) { return split_parent(raw_key(n)).second; }

// Opens a folder of a walk: by its handle below its parent, or by its path
// for a walk root, where a link is followed.
platform::SysResult<platform::DirStream> open_dir(const Node& n) {
  return n.parent ? n.parent->dir.open_folder(n.name) : platform::DirStream::open(n.disk, true);
}

// Opens and lists a folder of a walk. The failure is worded here: a folder
// swapped for a link since its parent was listed is reported as a link,
// with link_text, like applying a plan reports it.
Result<std::pair<DirRef, FolderListing>> list_dir(const Node& n, const ExcludeMatcher& excludes,
                                                  FolderReadOptions options, const char* link_text) {
  std::string path = disk_path(n);
  auto dir = open_dir(n);
  if (!dir) {
    if (n.parent && dir.error().code == ELOOP) return fail(link_text + lossy_text(path));
    return fail(folder_scan_error(path, dir.error()));
  }
  auto listing = read_folder(*dir, path, n.excl, excludes, options);
  if (!listing) return fail(listing.error());
  auto open = std::make_shared<const OpenDir>(OpenDir{std::move(path), std::move(*dir)});
  return std::pair<DirRef, FolderListing>(std::move(open), std::move(*listing));
}

// Names that are not valid text are matched by their bytes: two of them
// showing the same text are still two entries.
std::string lowered_name(std::string_view text, std::string_view raw, bool exact) {
  std::string lowered = to_lower_full(text);
  if (!exact) lowered.append(1, '\0').append(raw);
  return lowered;
}

Node child_node(const Node& parent, const DirRef& parent_dir, const FolderItem& item, bool backup) {
  Node n;
  const std::string& text = item.label();
  n.key.reserve(parent.key.size() + 1 + text.size());
  n.key.append(parent.key).append("/").append(text);
  if (!parent.raw_key.empty() || !item.text.empty()) n.raw_key = raw_key(parent) + "/" + item.name;
  n.parent = parent_dir;
  n.name = item.name;
  if (item.is_dir) n.excl = rel_join(parent.excl, text);
  n.lowered = lowered_name(text, item.name, item.text.empty());
  n.size = item.size;
  n.modified = item.modified;
  n.holes = item.holes;
  n.device = item.device;
  n.inode = item.inode;
  n.links = item.links;
  n.is_dir = item.is_dir;
  n.is_link = item.is_link;
  n.link_target = item.link_target;
  n.link_nanos = item.link_nanos;
  n.backup = backup;
  n.exact_name = item.text.empty();
  n.modified_known = item.modified_known;
  return n;
}

// Groups by lowered name; inside a group source entries come first, then
// backup entries, each in key order (so the last backup entry is the one a
// map keyed by lowered paths would keep).
void sort_into_groups(std::vector<Node>& nodes) {
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    if (a.lowered != b.lowered) return a.lowered < b.lowered;
    if (a.backup != b.backup) return !a.backup;
    return a.key < b.key;
  });
}

template <class Fn>
bool for_each_group(std::vector<Node>& nodes, Fn&& fn) {
  std::size_t i = 0;
  while (i < nodes.size()) {
    std::size_t j = i + 1;
    while (j < nodes.size() && nodes[j].lowered == nodes[i].lowered) ++j;
    std::size_t k = i;
    while (k < j && !nodes[k].backup) ++k;
    const std::span<Node> all(nodes.data() + i, j - i);
    if (!fn(all.subspan(0, k - i), all.subspan(k - i))) return false;
    i = j;
  }
  return true;
}

bool any_dir(std::span<const Node> nodes) {
  return std::any_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.is_dir; });
}

// Answers what a backup folder's listing says about one of its names.
class ExactIndex {
 public:
  explicit ExactIndex(const FolderListing* listing) {
    if (listing == nullptr) return;
    for (const auto& item : listing->items) {
      if (item.text.empty()) names_.emplace_back(item.name, item.is_link ? Exact::Link : Exact::Present);
    }
    for (const auto& link : listing->link_names) names_.emplace_back(link, Exact::Link);
    // A name that is not valid text never equals a source name, which always is.
    std::sort(names_.begin(), names_.end());
  }
  [[nodiscard]] Exact lookup(std::string_view name) const {
    const auto it = std::lower_bound(names_.begin(), names_.end(), name,
                                     [](const auto& entry, std::string_view n) { return entry.first < n; });
    if (it == names_.end() || it->first != name) return Exact::Unknown;
    return it->second;
  }

 private:
  std::vector<std::pair<std::string_view, Exact>> names_;
};

// What one thread gathers; merged when the walk is over.
struct WorkerResult {
  std::vector<PlanItem> items;
  std::vector<std::string> failures;  // entries of the source that could not be read
  std::vector<std::uint64_t> excluded_by_rule;
  std::vector<std::pair<std::string, std::size_t>> excluded_paths;  // kept to the first listed by path
  std::uint64_t skipped_links = 0;
  std::uint64_t skipped_special = 0;
  std::uint64_t source_entries = 0;
  std::uint64_t backup_entries = 0;
};

// A group handed to whichever thread is free: source nodes, then backup nodes.
struct Task {
  std::vector<Node> nodes;
  std::size_t sources = 0;
};

class Planner {
 public:
  explicit Planner(const PlanWalkInput& input) : in_(input), excludes_(*input.excludes) {}

  Result<PlanWalkOutput> run();

 private:
  Status prepare_source(Node& root);
  void work(WorkerResult& out) noexcept;
  void visit(std::span<Node> srcs, std::span<Node> baks, WorkerResult& out);
  void plan_source(Node& src, std::span<Node> baks, WorkerResult& out);
  void visit_or_share(std::span<Node> srcs, std::span<Node> baks, WorkerResult& out);
  DirRef open_target(Node& src);
  void add_backup_root(Task& root, const std::string& backup_root_path);
  void add_item(PlanAction action, const Node& node, const std::string& target_path, WorkerResult& out) const;
  void link_found(const std::string& key, const std::string& path);
  bool link_error_before(const std::string& key);
  void source_failed(std::string error);
  void note_excluded(WorkerResult& out, std::size_t rule, std::string path) const;
  void backup_failed(std::string error);

  const PlanWalkInput& in_;
  ExcludeMatcher excludes_;
  // Links of the source are kept as links where the system allows.
  bool keep_links_ = platform::links_kept();
  std::vector<Node> desktop_items_;
  WorkerResult desktop_excluded_;
  bool root_exists_ = false;
  std::size_t queue_limit_ = 0;

  std::mutex mutex_;  // guards everything below that is not atomic
  std::condition_variable changed_;
  std::deque<Task> queue_;
  std::size_t busy_ = 0;
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> stop_{false};    // a source error ends the walk at once
  std::atomic<bool> doomed_{false};  // an error is certain; only the source can still come first
  std::atomic<bool> link_seen_{false};
  std::optional<std::string> source_error_;
  std::optional<std::string> backup_error_;
  std::optional<std::pair<std::string, std::string>> link_error_;  // smallest key, message
};

Status Planner::prepare_source(Node& root) {
  root.key = in_.root_name;
  root.lowered = to_lower_full(root.key);
  root.is_root = true;
  if (in_.desktop) {
    auto items = list_desktop_items(in_.source_path);
    if (!items) return fail(items.error());
    root.is_dir = true;
    root.desktop_root = true;
    root.has_path = false;
    for (const auto& item : *items) {
      const std::string name = last_component_text(item);
      if (const auto rule = excludes_.rule_for(name)) {
        note_excluded(desktop_excluded_, *rule, root.key + "/" + name);
        continue;
      }
      auto info = platform::stat_follow(item);
      if (!info) continue;
      if (info->type != FileType::Regular && info->type != FileType::Directory) {
        if (info->type == FileType::Special) ++desktop_excluded_.skipped_special;
        continue;
      }
      Node n;
      n.disk = item;
      const std::string raw_name = item.substr(item.rfind('/') + 1);
      n.exact_name = name == raw_name;
      if (info->type == FileType::Regular) {
        // Read as a single file would be, links followed.
        auto file = scan_single_file(item);
        if (!file) return fail(file.error());
        const ScanEntry& entry = file->begin()->second;
        n.key = root.key + "/" + entry.relative_path;
        n.size = entry.size;
        n.modified = entry.modified;
      } else {
        n.key = root.key + "/" + (name.empty() ? std::string("folder") : name);
        n.is_dir = true;
        n.has_path = false;
      }
      const std::string text = n.key.substr(root.key.size() + 1);
      if (text != raw_name) n.raw_key = root.key + "/" + raw_name;
      n.lowered = lowered_name(text, raw_name, n.exact_name);
      desktop_items_.push_back(std::move(n));
    }
    return {};
  }
  root.disk = in_.source_path;
  if (in_.source_kind == SourceKind::File) {
    auto file = scan_single_file(in_.source_path);
    if (!file) return fail(file.error());
    root.size = file->begin()->second.size;
    root.modified = file->begin()->second.modified;
    return {};
  }
  root.is_dir = true;
  root.has_path = false;
  return {};
}

void Planner::add_item(PlanAction action, const Node& node, const std::string& target_path, WorkerResult& out) const {
  PlanItem item;
  item.action = action;
  item.relative_path = node.key;
  item.size = node.is_dir || node.is_link ? 0 : node.size;
  if (action != PlanAction::Delete && node.is_link) {
    item.link_target = node.link_target;
    item.link_modified = node.modified;
    item.link_nanos = node.link_nanos;
  }
  if (action != PlanAction::Delete && !node.is_dir && !node.is_link) {
    item.holes = node.holes;
    item.device = node.device;
    item.inode = node.inode;
    item.links = node.links;
  }
  if (action != PlanAction::Delete && node.has_path) item.source_path = lossy_text(disk_path(node));
  item.target_path = lossy_text(target_path);
  item.raw_relative_path = node.raw_key;
  out.items.push_back(std::move(item));
}

void Planner::link_found(const std::string& key, const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (link_error_ && link_error_->first <= key) return;
  link_error_.emplace(key, kTargetLinkText + lossy_text(path));
  link_seen_ = true;
}

bool Planner::link_error_before(const std::string& key) {
  if (!link_seen_) return false;
  std::lock_guard<std::mutex> guard(mutex_);
  return link_error_ && link_error_->first < key;
}

// Keeps each thread's list to the paths that can still be among the first
// listed: it is trimmed to them, by path, whenever it grows to twice that.
void Planner::note_excluded(WorkerResult& out, std::size_t rule, std::string path) const {
  if (rule >= in_.reported_rules) return;
  if (out.excluded_by_rule.size() <= rule) out.excluded_by_rule.resize(rule + 1);
  ++out.excluded_by_rule[rule];
  out.excluded_paths.emplace_back(std::move(path), rule);
  if (out.excluded_paths.size() >= 2 * kExcludedPathsListed) {
    std::ranges::sort(out.excluded_paths);
    out.excluded_paths.resize(kExcludedPathsListed);
  }
}

void Planner::source_failed(std::string error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!source_error_) source_error_ = std::move(error);
  stop_ = true;
  changed_.notify_all();
}

void Planner::backup_failed(std::string error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!backup_error_) backup_error_ = std::move(error);
  doomed_ = true;
}

void Planner::plan_source(Node& src, std::span<Node> baks, WorkerResult& out) {
  if (doomed_) return;
  // Built once, and only when something asks for it.
  std::string target_path;
  const auto target = [&]() -> const std::string& {
    if (target_path.empty()) target_path = join_path(in_.target, raw_key(src));
    return target_path;
  };
  // The backup root's own link test came first; a key above a link already
  // found cannot give an earlier error.
  if (!src.is_root && !link_error_before(src.key)) {
    // Without an open backup folder to ask there is nothing to be sure of:
    // a folder not there was told by its parent already (Missing).
    if (src.exact == Exact::Unknown && src.target_parent) {
      auto own = src.target_parent->dir.stat_entry(target_name(src));
      if (own) {
        src.exact = own->type == FileType::Symlink ? Exact::Link : Exact::Present;
      } else if (own.error().not_found()) {
        src.exact = Exact::Missing;
      }
    }
    // A link is entered only as a folder would be; where links are kept, one
    // in a file's or link's place is an entry to replace.
    if (src.exact == Exact::Link && !keep_links_) link_found(src.key, target());
  }
  if (src.is_dir && src.exact == Exact::Link && keep_links_ && !src.is_root) {
    // A link kept from an earlier run where the source now has a folder: it
    // steps aside before anything is made, and is never entered.
    src.exact = Exact::Missing;
    add_item(PlanAction::Create, src, target(), out);
    out.items.back().replaces_link = true;
    return;
  }
  if (src.is_dir) {
    // A link in its place fails the plan anyway, whatever is listed here.
    const bool exists = src.is_root ? root_exists_ : src.exact == Exact::Present;
    if (!exists) add_item(PlanAction::Create, src, target(), out);
    return;
  }
  // Several backup entries may share the lower-cased key on a case-sensitive
  // disk; the last in key order stands for them, as a map keyed that way would.
  if (baks.empty()) {
    add_item(PlanAction::Create, src, target(), out);
    return;
  }
  Node& bak = baks.back();
  // A link is compared by its text alone; a file in a link's place, or the
  // reverse, is replaced.
  if (src.is_link || bak.is_link) {
    if (src.is_link && bak.is_link && src.link_target == bak.link_target) return;
    add_item(PlanAction::Update, src, target(), out);
    return;
  }
  if (!bak.modified_known && bak.size == src.size) {
    // A folder's time is read only in the rare case where it decides.
    auto info = bak.parent ? bak.parent->dir.stat_entry(bak.name) : platform::stat_no_follow(bak.disk);
    bak.modified = info ? info->modified : 0;
    bak.modified_known = true;
  }
  const std::uint64_t apart = bak.modified > src.modified ? bak.modified - src.modified : src.modified - bak.modified;
  if (bak.size == src.size && apart <= 2) return;
  add_item(PlanAction::Update, src, target(), out);
}

void Planner::visit(std::span<Node> srcs, std::span<Node> baks, WorkerResult& out) {
  if (stop_) return;
  // The source side is listed first: a folder inside the source that cannot
  // be read is one failed entry, neither created in the backup nor compared
  // with it, so nothing below it is planned for deletion either.
  std::vector<DirRef> src_dirs(srcs.size());
  std::vector<std::optional<FolderListing>> src_listings(srcs.size());
  std::vector<bool> unreadable(srcs.size(), false);
  for (std::size_t i = 0; i < srcs.size(); ++i) {
    const Node& src = srcs[i];
    if (!src.is_dir || src.desktop_root) continue;
    auto listed = list_dir(src, excludes_, {.folder_times = false, .keep_links = keep_links_}, kSourceLinkText);
    if (!listed) {
      // The root itself, or a folder swapped for a link, still fails the plan.
      if (src.is_root || listed.error().starts_with(kSourceLinkText)) {
        source_failed(listed.error());
        return;
      }
      out.failures.push_back(listed.error());
      unreadable[i] = true;
      continue;
    }
    for (auto& failure : listed->second.failures) out.failures.push_back(std::move(failure));
    for (auto& [rule, rel] : listed->second.excluded) note_excluded(out, rule, in_.root_name + "/" + rel);
    out.skipped_links += listed->second.link_names.size();
    out.skipped_special += listed->second.special;
    if (in_.counters != nullptr) {
      // A folder counts once it is listed; its files as they are met.
      const auto files = static_cast<std::uint64_t>(
          std::ranges::count_if(listed->second.items, [](const FolderItem& f) { return !f.is_dir; }));
      in_.counters->folders.fetch_add(1, std::memory_order_relaxed);
      in_.counters->files.fetch_add(files, std::memory_order_relaxed);
    }
    src_dirs[i] = std::move(listed->first);
    src_listings[i] = std::move(listed->second);
  }
  const bool any_unreadable = std::ranges::find(unreadable, true) != unreadable.end();
  for (std::size_t i = 0; i < srcs.size(); ++i) {
    if (!unreadable[i]) plan_source(srcs[i], baks, out);
  }
  if (srcs.empty() && in_.mirror && !doomed_) {
    for (const auto& bak : baks) add_item(PlanAction::Delete, bak, disk_path(bak), out);
  }

  // Once the backup cannot be read in full, only source errors still matter.
  std::vector<DirRef> bak_dirs(baks.size());
  std::vector<std::optional<FolderListing>> bak_listings(baks.size());
  for (std::size_t i = 0; i < baks.size() && !doomed_ && !any_unreadable; ++i) {
    if (!baks[i].is_dir) continue;
    auto listed = list_dir(baks[i], excludes_,
                           {.folder_times = false, .remove_leftovers = in_.remove_leftovers, .keep_links = keep_links_},
                           kTargetLinkText);
    if (listed && !listed->second.failures.empty()) listed = fail(listed->second.failures.front());
    if (!listed) {
      backup_failed(listed.error());
      break;
    }
    bak_dirs[i] = std::move(listed->first);
    bak_listings[i] = std::move(listed->second);
  }

  std::size_t count = desktop_items_.size();
  for (const auto& l : src_listings) count += l ? l->items.size() : 0;
  for (const auto& l : bak_listings) count += l ? l->items.size() : 0;
  std::vector<Node> children;
  children.reserve(count);
  if (!doomed_) {
    for (std::size_t i = 0; i < baks.size(); ++i) {
      if (!bak_listings[i]) continue;
      for (const auto& item : bak_listings[i]->items) children.push_back(child_node(baks[i], bak_dirs[i], item, true));
      out.backup_entries += bak_listings[i]->items.size();
    }
  }
  for (std::size_t i = 0; i < srcs.size(); ++i) {
    Node& src = srcs[i];
    if (!src.is_dir || unreadable[i]) continue;
    // The backup folder at exactly this path tells which names exist there,
    // and its handle answers for the others.
    const FolderListing* exact_listing = nullptr;
    DirRef target_dir;
    for (std::size_t b = 0; b < baks.size(); ++b) {
      if (bak_listings[b] && baks[b].key == src.key) {
        exact_listing = &*bak_listings[b];
        target_dir = bak_dirs[b];
      }
    }
    if (!target_dir && !doomed_ && !src.is_root && src.exact != Exact::Missing) target_dir = open_target(src);
    // The backup root when it is no folder, or a folder that could not be
    // opened: nothing is below it.
    const bool below_missing = src.exact == Exact::Missing || (!target_dir && src.exact != Exact::Unknown);
    const ExactIndex index(doomed_ || below_missing ? nullptr : exact_listing);
    auto exact_of = [&](const Node& child, std::string_view name) {
      if (below_missing) return Exact::Missing;
      return child.exact_name ? index.lookup(name) : Exact::Unknown;
    };
    if (src.desktop_root) {
      out.source_entries += desktop_items_.size();
      for (const auto& item : desktop_items_) {
        Node child = item;
        child.target_parent = target_dir;
        child.exact = exact_of(child, std::string_view(child.key).substr(src.key.size() + 1));
        children.push_back(std::move(child));
      }
      continue;
    }
    out.source_entries += src_listings[i]->items.size();
    for (const auto& item : src_listings[i]->items) {
      Node child = child_node(src, src_dirs[i], item, false);
      child.target_parent = target_dir;
      child.exact = exact_of(child, item.label());
      children.push_back(std::move(child));
    }
  }
  src_listings.clear();
  bak_listings.clear();
  sort_into_groups(children);
  for_each_group(children, [&](std::span<Node> s, std::span<Node> b) {
    visit_or_share(s, b, out);
    return !stop_;
  });
}

// The backup folder of a source folder that has no backup folder of the
// same key listed beside it (say, one spelled in other case on a disk that
// ignores case). A link found in its place is one inside the target.
DirRef Planner::open_target(Node& src) {
  if (!src.target_parent) return nullptr;
  auto dir = src.target_parent->dir.open_folder(target_name(src));
  if (dir) {
    src.exact = Exact::Present;
    return std::make_shared<const OpenDir>(OpenDir{join_path(in_.target, raw_key(src)), std::move(*dir)});
  }
  if (dir.error().code == ELOOP) {
    src.exact = Exact::Link;
    link_found(src.key, join_path(in_.target, raw_key(src)));
  } else if (dir.error().not_found()) {
    src.exact = Exact::Missing;
  }
  return nullptr;
}

// A folder group goes to the shared queue while other threads may be idle;
// otherwise this thread walks it at once, which keeps the walk depth-first
// and the memory small.
void Planner::visit_or_share(std::span<Node> srcs, std::span<Node> baks, WorkerResult& out) {
  if (queued_ < queue_limit_ && (any_dir(srcs) || any_dir(baks))) {
    Task task;
    task.sources = srcs.size();
    task.nodes.reserve(srcs.size() + baks.size());
    for (auto& n : srcs) task.nodes.push_back(std::move(n));
    for (auto& n : baks) task.nodes.push_back(std::move(n));
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.push_back(std::move(task));
    ++queued_;
    changed_.notify_one();
    return;
  }
  visit(srcs, baks, out);
}

void Planner::work(WorkerResult& out) noexcept {
  try {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !queue_.empty() || busy_ == 0; });
        if (stop_ || queue_.empty()) {
          changed_.notify_all();
          return;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
        --queued_;
        ++busy_;
      }
      const std::span<Node> nodes(task.nodes);
      visit(nodes.first(task.sources), nodes.subspan(task.sources), out);
      std::lock_guard<std::mutex> guard(mutex_);
      --busy_;
      changed_.notify_all();
    }
  } catch (const std::exception& ex) {
    source_failed(std::string("internal error: ") + ex.what());
  } catch (...) {
    source_failed("internal error");
  }
}

// The backup root's entry, examined from the target folder's handle; the
// folders between them (a root name may have several components) are
// entered one at a time, never through a link, should one have taken the
// place of one of them since the root's link test.
void Planner::add_backup_root(Task& root, const std::string& backup_root_path) {
  Node& src_root = root.nodes.front();
  src_root.exact = Exact::Missing;
  const auto [above, last] = split_parent(in_.root_name);
  std::string path = in_.target;
  auto top = platform::DirStream::open(path, true);
  if (!top) return;
  std::optional<platform::DirStream> dir(std::move(*top));
  for (std::string_view rest = above; !rest.empty();) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty()) continue;
    path = join_path(path, part);
    auto next = dir->open_folder(part);
    if (!next) {
      if (next.error().code == ELOOP) backup_failed(kTargetLinkText + lossy_text(path));
      return;
    }
    dir.reset();
    dir.emplace(std::move(*next));
  }
  auto info = dir->stat_entry(last);
  if (!info) return;
  root_exists_ = true;
  src_root.exact = Exact::Present;
  if (info->type == FileType::Symlink) {
    backup_failed(kTargetLinkText + lossy_text(backup_root_path));
    return;
  }
  if (info->type != FileType::Directory && info->type != FileType::Regular) return;
  Node bak_root;
  bak_root.key = in_.root_name;
  bak_root.lowered = src_root.lowered;
  bak_root.parent = std::make_shared<const OpenDir>(OpenDir{std::move(path), std::move(*dir)});
  bak_root.name = last;
  bak_root.backup = true;
  bak_root.is_dir = info->type == FileType::Directory;
  if (!bak_root.is_dir) {
    bak_root.size = info->size;
    bak_root.modified = info->modified;
  }
  root.nodes.push_back(std::move(bak_root));
}

Result<PlanWalkOutput> Planner::run() {
  Node src_root;
  if (auto st = prepare_source(src_root); !st) return fail(st.error());

  std::optional<std::string> containment_error;
  if (auto st = check_containment(in_.source_path, in_.target); !st) containment_error = st.error();

  const std::string backup_root_path = join_path(in_.target, in_.root_name);
  std::optional<std::string> root_link_error;
  if (auto st = check_backup_root_link(backup_root_path); !st) root_link_error = st.error();
  doomed_ = containment_error.has_value() || root_link_error.has_value();

  Task root;
  root.sources = 1;
  root.nodes.push_back(std::move(src_root));
  if (!doomed_) add_backup_root(root, backup_root_path);

  // A file's copy is staged beside it, in the target folder itself.
  if (in_.remove_leftovers && !doomed_ && !in_.desktop && in_.source_kind == SourceKind::File &&
      in_.root_name.find('/') == std::string::npos) {
    remove_file_leftovers(in_.target, in_.root_name);
  }

  // Metadata queries dominate and mostly wait on the kernel, so a few more
  // threads than cores still pay off; the work is split by folder.
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4) + 2;
  queue_limit_ = threads * 2;
  queue_.push_back(std::move(root));
  queued_ = 1;
  std::vector<WorkerResult> results(threads);
  results[0].excluded_by_rule = std::move(desktop_excluded_.excluded_by_rule);
  results[0].excluded_paths = std::move(desktop_excluded_.excluded_paths);
  results[0].skipped_special = desktop_excluded_.skipped_special;
  {
    std::vector<std::jthread> pool;
    for (std::size_t i = 1; i < threads; ++i) pool.emplace_back([this, &results, i] { work(results[i]); });
    work(results[0]);
  }

  if (source_error_) return fail(*source_error_);
  if (containment_error) return fail(*containment_error);
  if (root_link_error) return fail(*root_link_error);
  if (backup_error_) return fail(*backup_error_);
  if (link_error_) return fail(link_error_->second);
  PlanWalkOutput output;
  output.items = std::move(results[0].items);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) std::move(results[i].items.begin(), results[i].items.end(), std::back_inserter(output.items));
    output.source_entries += results[i].source_entries;
    output.backup_entries += results[i].backup_entries;
    std::move(results[i].failures.begin(), results[i].failures.end(), std::back_inserter(output.failures));
    const auto& counts = results[i].excluded_by_rule;
    if (output.excluded_by_rule.size() < counts.size()) output.excluded_by_rule.resize(counts.size());
    for (std::size_t r = 0; r < counts.size(); ++r) output.excluded_by_rule[r] += counts[r];
    std::move(results[i].excluded_paths.begin(), results[i].excluded_paths.end(),
              std::back_inserter(output.excluded_paths));
    output.skipped_links += results[i].skipped_links;
    output.skipped_special += results[i].skipped_special;
  }
  std::ranges::sort(output.excluded_paths);
  if (output.excluded_paths.size() > kExcludedPathsListed) output.excluded_paths.resize(kExcludedPathsListed);
  // The threads met them in any order.
  std::ranges::sort(output.failures);
  return output;
}

}  // namespace

Result<PlanWalkOutput> walk_plan(const PlanWalkInput& input) {
  Planner planner(input);
  return planner.run();
}

}  // namespace vellum
