#include "backup/copy/copy_ahead.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <expected>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "backup/layout/relative_path.h"
#include "backup/layout/temp_name.h"
#include "backup/messages.h"
#include "backup/progress/progress_meter.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "text/sys_error_text.h"
#include "text/utf8.h"

namespace vellum {

namespace {

// How many file items may be prepared and not yet applied: enough that a
// moment without a core (a window redrawing beside the run) does not stop
// the preparing thread for want of room, few enough that a cancelled run
// throws little away. Each holds its folder open: at most this many
// descriptors more.
constexpr std::size_t kAhead = 256;

// The files copied in step are the ones whose bytes a run's progress counts as they are written.
static_assert(kStreamedOver == kCopyChunkBytes);

// Once the window is full, the preparing thread sleeps until this many
// items have room.
constexpr std::size_t kRefill = 16;

// About 50 to 100 microseconds of waiting before take() goes to sleep.
constexpr int kSpins = 2000;

// Once take() has to sleep, it sleeps until this many items are ready (or
// the preparing thread stops short of them). Woken for every item, the
// applying thread would take the CPU from the preparing one at every file
// whenever the scheduler puts both on one core, which it does as soon as
// anything else runs on the other (a window, its web view, the display).
constexpr std::size_t kTakeBatch = 16;
// How long take() yields before it sleeps.
constexpr std::chrono::microseconds kYieldFor{1000};
// However the preparing thread fares, a ready item is not held back longer than this.
constexpr std::chrono::milliseconds kTakeWaitAtMost{20};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

namespace {

// The folder the source's relative paths hang from: a file source is
// reached from the folder that holds it. Links above that folder are the
// user's own business; below it none is followed.
FolderChain source_chain(const PlanRoots& roots) {
  if (!roots.source_is_file) return {roots.source, roots.source_is_desktop, kSourceLinkText};
  // A disk path: its folder follows the system's separators and roots.
  return {parent_path_text(roots.source).value_or(std::string()), true, kSourceLinkText};
}

}  // namespace

CopyAhead::CopyAhead(CopyJobs jobs, const CancelFlag& cancel, SourceOpener opener, CopyOptions options,
                     std::atomic<std::uint64_t>* streamed)
    : jobs_(std::move(jobs)),
      cancel_(cancel),
      opener_(std::move(opener)),
      options_(options),
      streamed_(streamed),
      mine_{source_chain(jobs_.roots), FolderChain(jobs_.roots.target, true, kTargetLinkText)},
      helping_{source_chain(jobs_.roots), FolderChain(jobs_.roots.target, true, kTargetLinkText)},
      claimed_(std::make_unique<std::atomic<bool>[]>(jobs_.items.size())),
      committed_(std::make_unique<std::atomic<bool>[]>(jobs_.items.size())),
      leaders_(std::make_unique<LeaderCopy[]>(jobs_.items.size())) {
  if (jobs_.target_root) {
    mine_.targets.adopt_root(jobs_.target_root);
    helping_.targets.adopt_root(jobs_.target_root);
  }
  bool any = false;
  for (const auto& item : jobs_.items) any = any || prepares(item);
  if (!any) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    inline_ = true;
  }
}

CopyAhead::~CopyAhead() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (const auto& [index, item] : ready_) {
    if (item.kind == PreparedItem::Kind::Staged) item.staged.discard();
  }
}

bool CopyAhead::prepares(const PlanItem& item) {
  return item.action != PlanAction::Delete && item.source_path.has_value() && !item.link_target;
}

bool CopyAhead::in_step(const PlanItem& item) {
  // A large file: its copy takes long enough on its own, and a cancel during
  // it then stops right there, with every earlier item in place. A further
  // name of a file: the name it links to must be in place first.
  return item.size > kCopyChunkBytes || item.link_leader.has_value();
}

void CopyAhead::committed(std::size_t index, const StagedCopy& staged) {
  leaders_[index] = LeaderCopy{staged.size, staged.modified, staged.hash};
  committed_[index].store(true, std::memory_order_release);
}

std::optional<StagedCopy> CopyAhead::stage_link(const PlanItem& item, const FolderRef& parent, Chains& chains,
                                                platform::MetadataSkips& skipped) {
  if (!item.link_leader) return std::nullopt;
  const std::size_t leader = *item.link_leader;
  // The leader failed or was left alone: what stands at its name is no copy of this file.
  if (!committed_[leader].load(std::memory_order_acquire)) return std::nullopt;
  const auto [leader_rel, leader_name] = split_parent(jobs_.items[leader].disk_relative_path());
  auto from = chains.targets.reach(leader_rel, false);
  if (!from) return std::nullopt;
  std::string name_text = lossy_text(split_parent(item.disk_relative_path()).second);
  if (name_text.empty()) name_text = "file";
  StagedCopy staged;
  staged.outcome = {CopyOutcome::Kind::Copied, 0, {}};
  staged.folder = parent;
  staged.temp = temp_file_name(name_text, platform::uuid_v4());
  // The same bytes under another name: the leader's record stands for it.
  const LeaderCopy& copy = leaders_[leader];
  staged.size = copy.size;
  staged.modified = copy.modified;
  staged.hash = copy.hash;
  auto linked = platform::link_entry(**from, std::string(leader_name), *parent, staged.temp);
  if (linked) return staged;
  const int err = linked.error().code;
  // FAT and the like have no hard links: the file is copied once more.
  if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK) {
    skipped |= platform::skip_bit(platform::MetadataKind::HardLinks);
  }
  return std::nullopt;
}

std::optional<std::size_t> CopyAhead::claim_to_help(std::size_t index) {
  const auto& items = jobs_.items;
  // Files are created in a folder one at a time: a file of another folder
  // than the preparing thread's current one is copied beside it, not after it.
  const std::size_t busy = preparing_.load(std::memory_order_relaxed);
  const std::string_view busy_folder =
      busy < items.size() ? split_parent(items[busy].disk_relative_path()).first : std::string_view();
  std::optional<std::size_t> same_folder;
  for (std::size_t j = index; j < items.size() && j < index + kAhead; ++j) {
    // A deletion or the root: nothing past it before it is applied.
    if (!prepares(items[j])) break;
    if (claimed_[j].load(std::memory_order_acquire)) continue;
    // A large file or a further name is prepared only once everything before it is applied.
    if (j != index && in_step(items[j])) break;
    if (j != index && busy < items.size() && split_parent(items[j].disk_relative_path()).first == busy_folder) {
      if (!same_folder) same_folder = j;
      continue;
    }
    if (!claimed_[j].exchange(true, std::memory_order_acq_rel)) return j;
  }
  if (same_folder && !claimed_[*same_folder].exchange(true, std::memory_order_acq_rel)) return same_folder;
  return std::nullopt;
}

PreparedItem CopyAhead::take(std::size_t index) {
  if (inline_) return prepare(index, mine_);
  bool ready = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ready = ready_.contains(index) || broken_.has_value();
  }
  while (!ready) {
    const auto help = claim_to_help(index);
    if (!help) break;
    PreparedItem p = prepare(*help, helping_);
    if (*help == index) return p;
    const bool cancelled = p.kind == PreparedItem::Kind::Cancelled;
    std::lock_guard<std::mutex> guard(mutex_);
    ready_.emplace(*help, std::move(p));
    ready = ready_.contains(index) || broken_.has_value() || cancelled;
  }
  // The next small file is usually a few microseconds from ready: a short
  // spin spares the sleep and the wake-up that would cost more than that.
  for (int spin = 0; spin < kSpins && published_.load(std::memory_order_acquire) <= index; ++spin) {
    cpu_relax();
  }
  // Then a while of yielding before sleeping. A thread woken by the one it
  // waits for tends to be put on that one's core and to stay there, the
  // two taking turns on it while the other core idles; one that yields
  // instead stays runnable, and the scheduler moves one of them to the
  // idle core.
  const auto yield_until = std::chrono::steady_clock::now() + kYieldFor;
  while (published_.load(std::memory_order_acquire) <= index && std::chrono::steady_clock::now() < yield_until) {
    std::this_thread::yield();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!ready_.contains(index) && !broken_) {
    taking_ = index;
    take_wake_at_ = index + kTakeBatch - 1;
    while (!ready_.contains(index) && !broken_) changed_.wait_for(lock, kTakeWaitAtMost);
    taking_ = kNobody;
    take_wake_at_ = kNobody;
  }
  const auto it = ready_.find(index);
  if (it == ready_.end()) {
    PreparedItem broken;
    broken.kind = PreparedItem::Kind::Failed;
    broken.error = broken_.value_or("internal error");
    return broken;
  }
  PreparedItem out = std::move(it->second);
  ready_.erase(it);
  return out;
}

void CopyAhead::applied(std::size_t count) {
  if (inline_) return;
  bool awaited = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    applied_ = count;
    awaited = count >= wake_at_;
  }
  if (awaited) changed_.notify_all();
}

Result<platform::SourceFile> CopyAhead::open_source(std::string_view rel, FolderChain& sources) {
  std::string_view folder;
  std::string_view name;
  if (jobs_.roots.source_is_file) {
    name = std::string_view(jobs_.roots.source).substr(platform::last_separator(jobs_.roots.source) + 1);
  } else {
    // Below the backup root name lies what is below the source folder.
    const std::string_view root = jobs_.roots.root_name;
    if (rel.size() > root.size() && rel.starts_with(root) && rel[root.size()] == '/')
      rel.remove_prefix(root.size() + 1);
    std::tie(folder, name) = split_parent(rel);
  }
  auto dir = sources.reach(folder, false);
  if (!dir) return fail(std::move(dir.error().text));
  return worded((*dir)->open_source_entry(std::string(name)));
}

PreparedItem CopyAhead::prepare(std::size_t index, Chains& chains) {
  const PlanItem& item = jobs_.items[index];
  PreparedItem p;
  if (!item.source_path) {
    p.error = kSourceMissingText + item.relative_path;
    return p;
  }
  const std::string& rel = item.disk_relative_path();
  auto src = opener_ ? opener_(index) : open_source(rel, chains.sources);
  if (src && src->is_directory) {
    // A folder that cannot be made is the applying thread's to report,
    // when it makes it in turn; the files inside fail on their own.
    auto made = chains.targets.reach(rel, true);
    p.kind = PreparedItem::Kind::Folder;
    platform::FileHandle target = made ? platform::open_folder_for_metadata((*made)->fd()) : platform::FileHandle();
    if (target.is_open() && src->file.is_open()) {
      // Its default ACL waits until the folder is filled (see MetadataCopied).
      auto kept = platform::copy_metadata(src->file.get(), target.get(), src->owner, src->group, true);
      if (kept) {
        p.folder_metadata = std::move(*kept);
      } else {
        p.error = error_text(kept.error());
      }
    }
    return p;
  }
  const auto [parent_rel, name] = split_parent(rel);
  auto parent = chains.targets.reach(parent_rel, true);
  // A link is no folder that failed to be made: the copy fails, naming it.
  if (!parent && parent.error().link) {
    p.error = std::move(parent.error().text);
    return p;
  }
  if (!parent) {
    p.kind = PreparedItem::Kind::ParentFailed;
    p.error = kMakeParentFailed + chains.targets.display(parent_rel) + ": " + parent.error().text;
    return p;
  }
  if (!src) {
    p.error = src.error();
    return p;
  }
  platform::MetadataSkips link_skipped = 0;
  if (item.link_leader) {
    if (auto link = stage_link(item, *parent, chains, link_skipped)) {
      p.kind = PreparedItem::Kind::Staged;
      p.staged = std::move(*link);
      return p;
    }
  }
  p.staged = stage_copy(std::move(*src), *parent, std::string(name), cancel_, item.action == PlanAction::Update,
                        options_, item.size > kCopyChunkBytes ? streamed_ : nullptr);
  p.staged.skipped |= link_skipped;
  switch (p.staged.outcome.kind) {
    case CopyOutcome::Kind::Copied:
      p.kind = PreparedItem::Kind::Staged;
      break;
    case CopyOutcome::Kind::Cancelled:
      p.kind = PreparedItem::Kind::Cancelled;
      break;
    case CopyOutcome::Kind::Failed:
      p.error = p.staged.outcome.error;
      break;
  }
  return p;
}

void CopyAhead::run() noexcept {
  try {
    const auto& items = jobs_.items;
    for (std::size_t k = 0; k < items.size(); ++k) {
      const bool mine = prepares(items[k]);
      if (mine && claimed_[k].load(std::memory_order_acquire)) continue;
      const bool in_step = mine && CopyAhead::in_step(items[k]);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // A deletion or the backup's root comes first: wait until it is
        // done. A file waits for room in the window; once it has to, it waits for
        // room for several, since a wake-up per item costs more than a small
        // file's copy.
        const std::size_t need = !mine ? k + 1 : in_step ? k : (k + 1 > kAhead ? k + 1 - kAhead : 0);
        if (applied_ < need && !stop_) {
          // The applying thread may be asleep until a batch this thread
          // will not prepare before it has room: what is ready must go now.
          if (taking_ != kNobody) changed_.notify_all();
          wake_at_ = mine && !in_step ? std::min(k, need + kRefill - 1) : need;
          changed_.wait(lock, [&] { return stop_ || applied_ >= wake_at_; });
          wake_at_ = kNobody;
        }
        if (stop_) return;
      }
      if (!mine) continue;
      // Taken by the applying thread while it would have waited.
      if (claimed_[k].exchange(true, std::memory_order_acq_rel)) continue;
      preparing_.store(k, std::memory_order_relaxed);
      PreparedItem p = prepare(k, mine_);
      const auto kind = p.kind;
      bool awaited = false;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        ready_.emplace(k, std::move(p));
        awaited = taking_ != kNobody && (k >= take_wake_at_ || kind == PreparedItem::Kind::Cancelled);
      }
      published_.store(k + 1, std::memory_order_release);
      if (awaited) changed_.notify_all();
      // A cancelled run prepares nothing more; the applying thread stops at its next item.
      if (kind == PreparedItem::Kind::Cancelled) return;
    }
  } catch (const std::exception& ex) {
    std::lock_guard<std::mutex> guard(mutex_);
    broken_ = std::string("internal error: ") + ex.what();
  } catch (...) {
    std::lock_guard<std::mutex> guard(mutex_);
    broken_ = "internal error";
  }
  changed_.notify_all();
}

}  // namespace vellum
