/*
 * Plans a backup by walking the source tree and its backup tree together, one group of names that
 * are equal when lower-cased at a time, and emits Create, Update and Delete items. Planner
 * recurses through visit. A BackupReader thread reads the backup folders in the same group order
 * and hands their listings over a bounded queue, so the planner pops one batch for each group that
 * holds backup folders. ExactIndex turns a backup listing into answers on whether a source child's
 * target path exists or is a link, which saves stat calls. Errors go into separate slots and are
 * reported in a fixed precedence once the walk ends.
 */
#include "backup/plan_walk.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "backup/engine.h"
#include "backup/exclude.h"
#include "backup/text_case.h"
#include "platform/file_info.h"
#include "platform/paths.h"

namespace vellum {

namespace {

using platform::FileType;

// What is known of the path target/key of a source entry before asking the
// file system: the backup folder's listing often answers already.
enum class Exact { Unknown, Missing, Present, Link };

// One entry on either side. Entries of one folder level whose names are equal
// when lower-cased form a group; groups are compared as a whole.
struct Node {
  std::string key;      // relative path, starting with the backup root name
  std::string disk;     // where it is on disk
  // Empty for a walk root, so child_rel gives its children bare names and exclude patterns see
  // paths relative to the root being walked.
  std::string excl;     // path relative to its walk root, for the exclude test
  std::string lowered;  // its last component lower-cased
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  bool is_dir = false;
  bool backup = false;
  bool walk_root = false;       // opened following links
  // add_item leaves source_path empty when this is false.
  bool has_path = true;         // root entries of a source carry no source path
  bool desktop_root = false;    // children are the desktop's items
  bool is_root = false;         // the backup root itself
  // ExactIndex indexes only such names, so a child whose name is not valid text stays
  // Exact::Unknown and is looked up on disk.
  bool exact_name = true;       // the name's bytes are valid text
  Exact exact = Exact::Unknown;
};

// An empty parent means the child sits at the walk root: "a" under "" gives "a", and under "x" it
// gives "x/a".
std::string child_rel(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

// key and excl are built from the display text, disk from the raw name, so the path on disk stays
// exact even when the text is lossy.
Node child_node(const Node& parent, const FolderItem& item, bool backup) {
  Node n;
  n.key = parent.key + "/" + item.text;
  n.disk = join_path(parent.disk, item.name);
  n.excl = child_rel(parent.excl, item.text);
  n.lowered = to_lower_full(item.text);
  n.size = item.size;
  n.modified = item.modified;
  n.is_dir = item.is_dir;
  n.backup = backup;
  n.exact_name = item.text == item.name;
  return n;
}

// Groups by lowered name; inside a group source entries come first, then
// backup entries, each in key order. Both walkers rely on this order.
void sort_into_groups(std::vector<Node>& nodes) {
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    if (a.lowered != b.lowered) return a.lowered < b.lowered;
    if (a.backup != b.backup) return !a.backup;
    return a.key < b.key;
  });
}

// Cuts each run of equal lowered names at its first backup node and passes fn the source part and
// the backup part. Example: [a(src), a(bak), c(bak)] calls fn([a],[a]) and then fn([],[c]). It
// stops and returns false as soon as fn does.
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

// The listings of the backup folders of one group, in key order.
struct Batch {
  std::vector<FolderListing> listings;
  std::optional<std::string> error;
};

// Walks the backup tree on its own thread in exactly the order the planner
// visits it, a bounded number of folders ahead.
class BackupReader {
 public:
  // Holds a reference, so the matcher must outlive the reader; Planner declares reader_ after
  // excludes_, so the reader is destroyed first.
  explicit BackupReader(const ExcludeMatcher& excludes) : excludes_(excludes) {}
  BackupReader(const BackupReader&) = delete;
  BackupReader& operator=(const BackupReader&) = delete;
  // Setting stopped_ releases a push waiting for room, which makes walk unwind so that the join
  // can finish even when the planner stopped popping early.
  ~BackupReader() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void start(Node root) {
    thread_ = std::thread([this, root = std::move(root)]() mutable { run(std::move(root)); });
  }

  // Blocks until a batch arrives or the walk has finished. An empty queue after finishing means
  // more batches were asked for than were produced, and that is returned as an error batch.
  Batch pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty() || finished_; });
    if (queue_.empty()) return Batch{{}, "backup walk ended early"};
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    // Wakes a push that is waiting for room in the queue.
    changed_.notify_all();
    return batch;
  }

 private:
  // The reader runs at most this many batches ahead of the planner, which bounds memory.
  static constexpr std::size_t kCapacity = 256;

  // Any exception becomes an error batch instead of escaping the thread; finished_ is set on every
  // path, so pop never waits forever.
  void run(Node root) noexcept {
    try {
      std::vector<Node> group;
      group.push_back(std::move(root));
      walk(group);
    } catch (const std::exception& ex) {
      push(Batch{{}, std::string("internal error: ") + ex.what()});
    } catch (...) {
      push(Batch{{}, "internal error"});
    }
    std::lock_guard<std::mutex> guard(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  bool push(Batch batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kCapacity || stopped_; });
    if (stopped_) return false;
    queue_.push_back(std::move(batch));
    changed_.notify_all();
    return true;
  }

  // Follows Planner::visit step for step. A group without folders pushes no batch, and visit pops
  // none for it. Each batch is pushed before its children are walked, so batches arrive in the
  // order visit asks for them.
  bool walk(std::span<Node> group) {
    if (!any_dir(group)) return true;
    Batch batch;
    std::vector<Node> children;
    for (const auto& node : group) {
      if (!node.is_dir) continue;
      auto listing = read_folder(node.disk, node.walk_root, node.excl, excludes_);
      if (!listing) {
        // After a read error the walk ends; the planner receives this batch at its next pop.
        push(Batch{{}, listing.error()});
        return false;
      }
      for (const auto& item : listing->items) children.push_back(child_node(node, item, true));
      batch.listings.push_back(std::move(*listing));
    }
    if (!push(std::move(batch))) return false;
    sort_into_groups(children);
    // Only the backup part of each child group is walked; the source part is the planner's.
    return for_each_group(children, [&](std::span<Node>, std::span<Node> baks) { return walk(baks); });
  }

  const ExcludeMatcher& excludes_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queue_;
  bool stopped_ = false;
  bool finished_ = false;
};

// Answers what a backup folder's listing says about one of its names.
class ExactIndex {
 public:
  // A null listing gives an empty index. names_ holds views into the listing, so the listing must
  // outlive the index.
  explicit ExactIndex(const FolderListing* listing) {
    if (listing == nullptr) return;
    for (const auto& item : listing->items) {
      if (item.text == item.name) names_.emplace_back(item.text, Exact::Present);
    }
    for (const auto& link : listing->link_names) names_.emplace_back(link, Exact::Link);
    std::sort(names_.begin(), names_.end());
  }
  [[nodiscard]] Exact lookup(std::string_view name) const {
    const auto it = std::lower_bound(names_.begin(), names_.end(), name,
                                     [](const auto& entry, std::string_view n) { return entry.first < n; });
    // A name the listing does not show is Unknown rather than Missing, so plan_source still asks
    // the file system.
    if (it == names_.end() || it->first != name) return Exact::Unknown;
    return it->second;
  }

 private:
  std::vector<std::pair<std::string_view, Exact>> names_;
};

class Planner {
 public:
  explicit Planner(const PlanWalkInput& input) : in_(input), excludes_(*input.excludes) {}

  Result<std::vector<PlanItem>> run();

 private:
  Status prepare_source(Node& root);
  bool visit(std::span<Node> srcs, std::span<Node> baks);
  void plan_source(Node& src, std::span<Node> baks);
  void add_item(PlanAction action, const Node& node, const std::string& target_path);
  void link_found(const std::string& key, const std::string& path);

  const PlanWalkInput& in_;
  ExcludeMatcher excludes_;
  // Read once by prepare_source and copied in as the children of the desktop root in visit.
  std::vector<Node> desktop_items_;
  // Exists only when the backup root is a folder.
  std::optional<BackupReader> reader_;
  bool backup_alive_ = false;  // backup listings keep coming
  bool doomed_ = false;        // an error is certain; only source errors can still take precedence
  bool root_exists_ = false;
  std::optional<std::string> source_error_;
  std::optional<std::string> backup_error_;
  std::optional<std::pair<std::string, std::string>> link_error_;  // smallest key, message
  std::vector<PlanItem> items_;
};

// Fills the source root for one of three cases. For the desktop the root is a virtual folder whose
// children are the desktop items read here. A single file is sized by scan_single_file. A folder
// becomes a walk root that visit lists. An error here is returned by run before all others.
Status Planner::prepare_source(Node& root) {
  root.key = in_.root_name;
  root.lowered = to_lower_full(root.key);
  root.is_root = true;
  if (in_.desktop) {
    auto items = list_desktop_items();
    if (!items) return fail(items.error());
    root.is_dir = true;
    root.desktop_root = true;
    root.has_path = false;
    for (const auto& item : *items) {
      const std::string name = last_component_text(item);
      // With no listing to apply the rules, desktop items are excluded here by name.
      if (excludes_.matches(name)) continue;
      auto info = platform::stat_follow(item);
      // Items that cannot be examined, or that are neither file nor folder, are dropped without a
      // report.
      if (!info || (info->type != FileType::Regular && info->type != FileType::Directory)) continue;
      Node n;
      n.disk = item;
      n.exact_name = name == item.substr(item.rfind('/') + 1);
      if (info->type == FileType::Regular) {
        // Read as a single file would be, links followed.
        auto file = scan_single_file(item);
        if (!file) return fail(file.error());
        const ScanEntry& entry = file->begin()->second;
        n.key = root.key + "/" + entry.relative_path;
        n.size = entry.size;
        n.modified = entry.modified;
      } else {
        // A folder whose name text is empty is keyed "folder".
        n.key = root.key + "/" + (name.empty() ? std::string("folder") : name);
        n.is_dir = true;
        n.walk_root = true;
        n.has_path = false;
      }
      // Lowered from the part after the root name, so desktop items group with backup children of
      // the same name.
      n.lowered = to_lower_full(n.key.substr(root.key.size() + 1));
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
  root.walk_root = true;
  root.has_path = false;
  return {};
}

// Folders get size 0. Delete items, and nodes without a source path, carry no source_path.
void Planner::add_item(PlanAction action, const Node& node, const std::string& target_path) {
  PlanItem item;
  item.action = action;
  item.relative_path = node.key;
  item.size = node.is_dir ? 0 : node.size;
  if (action != PlanAction::Delete && node.has_path) item.source_path = platform::lossy_text(node.disk);
  item.target_path = platform::lossy_text(target_path);
  items_.push_back(std::move(item));
}

void Planner::link_found(const std::string& key, const std::string& path) {
  // Keeps the smallest key: with "R/b" recorded, "R/a" replaces it and "R/c" is ignored.
  if (link_error_ && link_error_->first <= key) return;
  link_error_.emplace(key, "目标路径含符号链接或目录联接: " + platform::lossy_text(path));
}

// First learns whether target/key exists or is a link. It uses the answer from the parent's backup
// listing when there is one and stat_no_follow otherwise; a stat error other than not-found leaves
// it Unknown. Folders are then created when absent. Files are created when no backup entry shares
// their group, and otherwise updated unless the sizes match and the times differ by at most 2.
void Planner::plan_source(Node& src, std::span<Node> baks) {
  // Once an error is certain no item matters, but the source is still walked for its own errors.
  if (doomed_) return;
  const std::string target_path = join_path(in_.target, src.key);
  // The backup root's own link test came first; a key above a link already
  // found cannot give an earlier error.
  if (!src.is_root && !(link_error_ && link_error_->first < src.key)) {
    if (src.exact == Exact::Unknown) {
      auto own = platform::stat_no_follow(target_path);
      if (own) {
        src.exact = own->type == FileType::Symlink ? Exact::Link : Exact::Present;
      } else if (platform::is_not_found(own.error())) {
        src.exact = Exact::Missing;
      }
    }
    if (src.exact == Exact::Link) link_found(src.key, target_path);
  }
  if (src.is_dir) {
    bool exists = false;
    if (src.is_root) {
      exists = root_exists_;
    } else if (src.exact == Exact::Present) {
      exists = true;
    } else if (src.exact != Exact::Missing) {
      // Unknown, from a name outside the index or a failed stat, falls back to a stat that follows
      // links.
      exists = platform::stat_follow(target_path).has_value();
    }
    if (!exists) add_item(PlanAction::Create, src, target_path);
    return;
  }
  // Several backup entries may share the lower-cased key on a case-sensitive
  // disk; the last in key order stands for them, as a map keyed that way would.
  if (baks.empty()) {
    add_item(PlanAction::Create, src, target_path);
    return;
  }
  const Node& bak = baks.back();
  // The difference is taken without unsigned wrap-around: 100 against 103 gives 3 and an Update,
  // while 102 gives 2 and no item.
  const std::uint64_t apart = bak.modified > src.modified ? bak.modified - src.modified : src.modified - bak.modified;
  if (bak.size == src.size && apart <= 2) return;
  add_item(PlanAction::Update, src, target_path);
}

// Handles one group. It plans the group's source entries, adds deletions when mirroring and no
// source entry has the name, lists the source folders, takes the matching backup batch and
// recurses into the children grouped by lowered name. It returns false on the first source read
// error, which ends the whole walk.
bool Planner::visit(std::span<Node> srcs, std::span<Node> baks) {
  for (auto& src : srcs) plan_source(src, baks);
  if (srcs.empty() && in_.mirror && !doomed_) {
    // Only a name absent from the source entirely is deleted, at its own backup path.
    for (const auto& bak : baks) add_item(PlanAction::Delete, bak, bak.disk);
  }

  // Indexed like srcs; files and the desktop root keep no listing.
  std::vector<std::optional<FolderListing>> src_listings(srcs.size());
  for (std::size_t i = 0; i < srcs.size(); ++i) {
    const Node& src = srcs[i];
    if (!src.is_dir || src.desktop_root) continue;
    auto listing = read_folder(src.disk, src.walk_root, src.excl, excludes_);
    if (!listing) {
      source_error_ = listing.error();
      return false;
    }
    src_listings[i] = std::move(*listing);
  }
  std::vector<FolderListing> bak_listings;
  // Pops under the same condition on which BackupReader::walk pushes, which keeps the two walks in
  // step.
  if (backup_alive_ && any_dir(baks)) {
    Batch batch = reader_->pop();
    if (batch.error) {
      backup_error_ = std::move(batch.error);
      backup_alive_ = false;
      // No further batches are popped; the reader is stopped when run resets it.
      doomed_ = true;
    } else {
      bak_listings = std::move(batch.listings);
    }
  }

  std::vector<Node> children;
  std::vector<const FolderListing*> bak_listing_of(baks.size(), nullptr);
  if (backup_alive_) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < baks.size(); ++i) {
      // The batch holds listings in the order of the group's backup folders, so a running index
      // pairs each folder with its listing.
      if (!baks[i].is_dir || next >= bak_listings.size()) continue;
      bak_listing_of[i] = &bak_listings[next++];
      for (const auto& item : bak_listing_of[i]->items) children.push_back(child_node(baks[i], item, true));
    }
  }
  for (std::size_t i = 0; i < srcs.size(); ++i) {
    const Node& src = srcs[i];
    if (!src.is_dir) continue;
    // The backup folder at exactly this path tells which names exist there.
    const FolderListing* exact_listing = nullptr;
    for (std::size_t b = 0; b < baks.size(); ++b) {
      // Only a backup folder whose key equals the source key byte for byte counts; a case-only
      // match gives no exact answers.
      if (bak_listing_of[b] != nullptr && baks[b].key == src.key) exact_listing = bak_listing_of[b];
    }
    // No index is built once an error is certain or when the target folder is known to be missing.
    const ExactIndex index(doomed_ || src.exact == Exact::Missing ? nullptr : exact_listing);
    auto exact_of = [&](const Node& child, std::string_view name) {
      // A missing target folder means each child's target is missing too.
      if (src.exact == Exact::Missing) return Exact::Missing;
      return child.exact_name ? index.lookup(name) : Exact::Unknown;
    };
    if (src.desktop_root) {
      for (const auto& item : desktop_items_) {
        Node child = item;
        child.exact = exact_of(child, std::string_view(child.key).substr(src.key.size() + 1));
        children.push_back(std::move(child));
      }
      continue;
    }
    for (const auto& item : src_listings[i]->items) {
      Node child = child_node(src, item, false);
      child.exact = exact_of(child, item.text);
      children.push_back(std::move(child));
    }
  }
  // Freed before recursing, so only the listings along the current path are held.
  src_listings.clear();
  sort_into_groups(children);
  return for_each_group(children, [&](std::span<Node> s, std::span<Node> b) { return visit(s, b); });
}

// Runs the checks in their error order. A failed containment or root link test makes doomed_ true
// and skips the backup, but the source is still walked so that a source error can take precedence.
// A backup root that is a folder starts the reader, a file is scanned, and anything else leaves no
// backup entries.
Result<std::vector<PlanItem>> Planner::run() {
  Node src_root;
  if (auto st = prepare_source(src_root); !st) return fail(st.error());

  std::optional<std::string> containment_error;
  if (in_.desktop) {
    auto desktop = platform::desktop_dir();
    if (!desktop) {
      containment_error = desktop.error();
    } else if (auto st = check_containment(desktop->string(), in_.target); !st) {
      containment_error = st.error();
    }
  } else if (auto st = check_containment(in_.source_path, in_.target); !st) {
    containment_error = st.error();
  }

  const std::string backup_root_path = join_path(in_.target, in_.root_name);
  std::optional<std::string> root_link_error;
  if (auto st = check_backup_root_link(backup_root_path); !st) root_link_error = st.error();
  doomed_ = containment_error.has_value() || root_link_error.has_value();

  std::vector<Node> baks;
  if (!doomed_) {
    auto info = platform::stat_follow(backup_root_path);
    root_exists_ = info.has_value();
    // Gives the root's children exact answers: Missing at the root marks every child Missing.
    src_root.exact = root_exists_ ? Exact::Present : Exact::Missing;
    Node bak_root;
    bak_root.key = in_.root_name;
    bak_root.lowered = src_root.lowered;
    bak_root.disk = backup_root_path;
    bak_root.backup = true;
    if (info && info->type == FileType::Directory) {
      bak_root.is_dir = true;
      bak_root.walk_root = true;
      baks.push_back(bak_root);
      reader_.emplace(excludes_);
      reader_->start(std::move(bak_root));
      backup_alive_ = true;
    } else if (info && info->type == FileType::Regular) {
      auto file = scan_single_file(backup_root_path);
      if (!file) {
        backup_error_ = file.error();
        doomed_ = true;
      } else {
        bak_root.size = file->begin()->second.size;
        bak_root.modified = file->begin()->second.modified;
        baks.push_back(std::move(bak_root));
      }
    }
  }

  std::vector<Node> srcs;
  srcs.push_back(std::move(src_root));
  visit(srcs, baks);
  // Stops and joins the reader even when the walk ended early.
  reader_.reset();

  // Errors are returned in this precedence, whatever order they were found in.
  if (source_error_) return fail(*source_error_);
  if (containment_error) return fail(*containment_error);
  if (root_link_error) return fail(*root_link_error);
  if (backup_error_) return fail(*backup_error_);
  if (link_error_) return fail(link_error_->second);
  return std::move(items_);
}

}  // namespace

// Each call builds its own Planner, so calls share no state.
Result<std::vector<PlanItem>> walk_plan(const PlanWalkInput& input) {
  Planner planner(input);
  return planner.run();
}

}  // namespace vellum
