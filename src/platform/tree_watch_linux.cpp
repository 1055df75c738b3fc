/*
 * Linux tree watch on inotify: one non-blocking descriptor holds a watch per folder, and paths_
 * maps each watch descriptor to its folder relative to the root. open() watches the root, then
 * add_tree walks below it and queues failures in pending_. read() returns those first, then turns
 * raw inotify records into TreeEvents while keeping paths_ in step: new folders are watched,
 * folders moved within the tree are renamed in place, and folders moved out are unwatched.
 */
#include "platform/tree_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/mounts.h"

namespace vellum::platform {

namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make a watch fail rather than land on a file or go through a link;
// IN_EXCL_UNLINK stops events from files already unlinked.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string join(const std::string& rel, const char* name) { return rel.empty() ? name : rel + "/" + name; }

// True for the folder itself or a path below it: with folder "a/b", "a/b/c" matches but "a/bc"
// does not, because of the '/' check.
bool under(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

}  // namespace

SysResult<TreeWatch> TreeWatch::open(const std::string& root) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return last_error();
  TreeWatch watch;
  // handle_ is set before the root's watch is added, so on failure the destructor of watch closes
  // the descriptor.
  watch.handle_ = fd;
  watch.root_ = root;
  const int wd = ::inotify_add_watch(fd, root.c_str(), kMask);
  if (wd < 0) return last_error();
  // The root maps to the empty path, which drop_tree and rename_tree leave alone.
  watch.paths_.emplace(wd, std::string());
  watch.add_tree("", watch.pending_);
  return watch;
}

TreeWatch::~TreeWatch() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::string TreeWatch::full(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

// Reads the leading decimal digits of the kernel setting, so "8192\n" gives 8192; nothing when the
// file cannot be read or starts with no digit.
std::optional<std::uint64_t> TreeWatch::watch_limit() {
  auto text = read_small_file_no_follow("/proc/sys/fs/inotify/max_user_watches", 64);
  if (!text) return std::nullopt;
  std::uint64_t n = 0;
  bool any = false;
  for (const char c : *text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    any = true;
  }
  return any ? std::optional<std::uint64_t>(n) : std::nullopt;
}

// Watches the folders below rel (rel itself is watched already). A watch
// comes before its folder is listed, so a folder made inside meanwhile is
// either listed or reported.
void TreeWatch::add_tree(const std::string& rel, std::vector<TreeEvent>& out) {
  // A stack of folders still to list, so deep trees need no recursion; rel itself is listed here
  // but not watched.
  std::vector<std::string> folders{rel};
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    DIR* dir = ::opendir(full(folder).c_str());
    if (dir == nullptr) continue;
    while (const dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      bool is_dir = e->d_type == DT_DIR;
      const std::string child = join(folder, e->d_name);
      // Some file systems leave d_type unknown; fstatat then decides, without following a link.
      if (e->d_type == DT_UNKNOWN) {
        struct stat st{};
        is_dir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (!is_dir) continue;
      const int wd = ::inotify_add_watch(static_cast<int>(handle_), full(child).c_str(), kMask);
      if (wd < 0) {
        const int err = errno;
        // Gone again, or swapped for a link or a file: nothing to watch.
        if (err == ENOENT || err == ENOTDIR || err == ELOOP) continue;
        TreeEvent failed{TreeEvent::Kind::WatchFailed, child, true, 0};
        if (err == ENOSPC) failed.limit = watch_limit().value_or(0);
        out.push_back(std::move(failed));
        // Out of watches: further adds would fail too, so the walk stops after one WatchFailed
        // that carries the limit.
        if (err == ENOSPC) {
          ::closedir(dir);
          return;
        }
        continue;
      }
      paths_[wd] = child;
      folders.push_back(child);
    }
    ::closedir(dir);
  }
}

void TreeWatch::drop_tree(const std::string& rel) {
  for (auto it = paths_.begin(); it != paths_.end();) {
    // The root's empty path never matches; every other watch at or below rel is removed from the
    // kernel and from the map.
    if (!it->second.empty() && under(it->second, rel)) {
      ::inotify_rm_watch(static_cast<int>(handle_), it->first);
      it = paths_.erase(it);
    } else {
      ++it;
    }
  }
}

void TreeWatch::rename_tree(const std::string& from, const std::string& to) {
  for (auto& [wd, path] : paths_) {
    // Keeps the part after the old prefix: renaming "a" to "x" turns "a/b/c" into "x/b/c".
    if (!path.empty() && under(path, from)) path = std::string(to).append(path, from.size());
  }
}

std::vector<TreeEvent> TreeWatch::read(int timeout_ms) {
  // Events queued by open() go first; when some are already in hand, poll does not wait.
  std::vector<TreeEvent> out = std::move(pending_);
  pending_.clear();
  if (!out.empty()) timeout_ms = 0;
  pollfd p{static_cast<int>(handle_), POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return out;
  // Folders moved away, by cookie: a move within the tree comes as a pair
  // and keeps the folder's watches under its new name.
  std::map<std::uint32_t, std::string> moved_away;
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      inotify_event ev{};
      // Copied out rather than cast; each record is followed by ev.len bytes of name, padded with
      // NULs.
      std::memcpy(&ev, buf + at, sizeof ev);
      const char* name = buf + at + sizeof(inotify_event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
      if ((ev.mask & IN_Q_OVERFLOW) != 0) {
        out.push_back({TreeEvent::Kind::Overflow, {}, false, 0});
        continue;
      }
      const auto found = paths_.find(ev.wd);
      if (found == paths_.end()) continue;
      // The kernel removed this watch, so its entry goes too.
      if ((ev.mask & IN_IGNORED) != 0) {
        paths_.erase(found);
        continue;
      }
      // Events about the watched folder itself carry no name and are skipped.
      if (ev.len == 0 || name[0] == '\0') continue;
      const std::string rel = join(found->second, name);
      const bool is_dir = (ev.mask & IN_ISDIR) != 0;
      if ((ev.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        // Remembered by cookie, so that a matching IN_MOVED_TO in this same batch renames the
        // watches instead of dropping them.
        if (is_dir && (ev.mask & IN_MOVED_FROM) != 0) moved_away[ev.cookie] = rel;
        out.push_back({TreeEvent::Kind::Removed, rel, is_dir, 0});
        continue;
      }
      if (is_dir && (ev.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        const auto from = moved_away.find(ev.cookie);
        // A folder moved from within the tree keeps its watches under the new name; otherwise it
        // is new and is watched and walked.
        if ((ev.mask & IN_MOVED_TO) != 0 && from != moved_away.end()) {
          rename_tree(from->second, rel);
          moved_away.erase(from);
        } else {
          const int wd = ::inotify_add_watch(static_cast<int>(handle_), full(rel).c_str(), kMask);
          if (wd >= 0) {
            paths_[wd] = rel;
            add_tree(rel, out);
          } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
            const int err = errno;
            out.push_back({TreeEvent::Kind::WatchFailed, rel, true, err == ENOSPC ? watch_limit().value_or(0) : 0});
          }
        }
        out.push_back({TreeEvent::Kind::Changed, rel, true, 0});
        continue;
      }
      out.push_back({TreeEvent::Kind::Changed, rel, false, 0});
    }
  }
  // Moved out of the tree: their watches would report under a stale name.
  for (const auto& [cookie, rel] : moved_away) drop_tree(rel);
  return out;
}

}  // namespace vellum::platform
