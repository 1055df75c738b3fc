#include "platform/tree_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/path_text.h"
#include "platform/win32_support.h"

namespace vellum::platform {

namespace {

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES;
// The system refuses more than 64 KiB for a folder on a network share.
constexpr DWORD kBufferBytes = 64 * 1024;

// One recursive watch on the root: the folder, the read in flight and the
// buffer the system fills. Kept at a fixed address, since the system writes
// into it while the TreeWatch itself may be moved.
struct Watcher {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE done = nullptr;
  OVERLAPPED overlapped{};
  bool reading = false;
  alignas(DWORD) unsigned char buffer[kBufferBytes];

  Watcher() = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() {
    if (reading) {
      // The read must be over before its buffer goes.
      ::CancelIoEx(folder, &overlapped);
      DWORD ignored = 0;
      ::GetOverlappedResult(folder, &overlapped, &ignored, TRUE);
    }
    if (folder != INVALID_HANDLE_VALUE) ::CloseHandle(folder);
    if (done != nullptr) ::CloseHandle(done);
  }

  // Asks for the next changes; false when the folder cannot be read any more.
  bool start() {
    ::ResetEvent(done);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = done;
    reading = ::ReadDirectoryChangesW(folder, buffer, kBufferBytes, TRUE, kFilter, nullptr, &overlapped, nullptr) != 0;
    return reading;
  }
};

Watcher* watcher_of(std::intptr_t handle) { return reinterpret_cast<Watcher*>(handle); }  // NOLINT

std::string join(const std::string& rel, std::wstring_view name) {
  const std::string text = win32::narrow(name);
  return rel.empty() ? text : rel + "/" + text;
}

bool under(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// The system's name below the root, with "/" between the names.
std::string relative_of(std::wstring_view name) {
  std::string rel = win32::narrow(name);
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  return rel;
}

// A key for one more folder in the map of known folders.
int next_id(const std::unordered_map<int, std::string>& paths) {
  int next = 0;
  for (const auto& [id, path] : paths) next = std::max(next, id + 1);
  return next;
}

}  // namespace

SysResult<TreeWatch> TreeWatch::open(const std::string& root) {
  auto watcher = std::make_unique<Watcher>();
  // The root itself is never followed when it is a link or a junction.
  watcher->folder =
      ::CreateFileW(win32::long_path(root).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (watcher->folder == INVALID_HANDLE_VALUE) return win32::fail_last();
  auto info = win32::handle_info(watcher->folder);
  if (!info) return std::unexpected(info.error());
  if ((info->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || win32::is_reparse(info->attributes)) {
    return std::unexpected(win32::sys_error_as(ENOTDIR, ERROR_DIRECTORY));
  }
  watcher->done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (watcher->done == nullptr) return win32::fail_last();
  // Asked for before the tree is walked, so a folder made meanwhile is
  // either walked or reported.
  if (!watcher->start()) return win32::fail_last();
  TreeWatch watch;
  watch.root_ = root;
  watch.handle_ = reinterpret_cast<std::intptr_t>(watcher.release());  // NOLINT
  watch.paths_.emplace(0, std::string());
  watch.add_tree("", watch.pending_);
  return watch;
}

TreeWatch::~TreeWatch() {
  if (handle_ != -1) delete watcher_of(handle_);
}

std::string TreeWatch::full(const std::string& rel) const {
  std::string path = root_;
  if (rel.empty()) return path;
  if (!path.empty() && !is_path_separator(path.back())) path += '\\';
  for (const char c : rel) path += c == '/' ? '\\' : c;
  return path;
}

// The system has no number of watches: one watch covers the whole tree.
std::optional<std::uint64_t> TreeWatch::watch_limit() { return std::nullopt; }

// Notes the folders below rel, to know a folder when it goes and to count
// them. The one watch on the root covers them all already; links and
// junctions are not entered.
void TreeWatch::add_tree(const std::string& rel, std::vector<TreeEvent>& /*out*/) {
  int next = next_id(paths_);
  std::vector<std::string> folders{rel};
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = win32::long_path(full(folder)) + L"\\*";
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring_view name(found.cFileName);
      if (name == L"." || name == L"..") continue;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || win32::is_reparse(found.dwFileAttributes)) {
        continue;
      }
      const std::string child = join(folder, name);
      paths_[next++] = child;
      folders.push_back(child);
    } while (::FindNextFileW(find, &found) != 0);
    ::FindClose(find);
  }
}

void TreeWatch::drop_tree(const std::string& rel) {
  for (auto it = paths_.begin(); it != paths_.end();) {
    if (!it->second.empty() && under(it->second, rel)) {
      it = paths_.erase(it);
    } else {
      ++it;
    }
  }
}

void TreeWatch::rename_tree(const std::string& from, const std::string& to) {
  for (auto& [id, path] : paths_) {
    if (!path.empty() && under(path, from)) path = std::string(to).append(path, from.size());
  }
}

std::vector<TreeEvent> TreeWatch::read(int timeout_ms) {
  std::vector<TreeEvent> out = std::move(pending_);
  pending_.clear();
  if (handle_ == -1) return out;
  Watcher& w = *watcher_of(handle_);
  if (!out.empty()) timeout_ms = 0;
  const auto is_known_folder = [this](const std::string& rel) {
    for (const auto& [id, path] : paths_) {
      if (path == rel) return true;
    }
    return false;
  };
  // Everything that has come already, without waiting again.
  for (DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);; wait = 0) {
    if (!w.reading) {
      // The root went or cannot be read: nothing more comes from it.
      return out;
    }
    if (::WaitForSingleObject(w.done, wait) != WAIT_OBJECT_0) return out;
    DWORD bytes = 0;
    const bool ok = ::GetOverlappedResult(w.folder, &w.overlapped, &bytes, FALSE) != 0;
    const DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
    w.reading = false;
    if (!ok && err != ERROR_NOTIFY_ENUM_DIR) return out;
    if (bytes == 0) {
      // More changes than the buffer held: only a walk knows what changed.
      // The folders are noted afresh for the same reason.
      out.push_back({TreeEvent::Kind::Overflow, {}, false, 0});
      if (w.start()) {
        const std::string keep = paths_.at(0);
        paths_.clear();
        paths_.emplace(0, keep);
        add_tree("", out);
      }
      continue;
    }
    // The records are copied out first: the next read reuses the buffer.
    std::vector<unsigned char> records(w.buffer, w.buffer + bytes);
    w.start();
    std::optional<std::string> renamed_from;
    for (std::size_t at = 0;;) {
      FILE_NOTIFY_INFORMATION head{};
      std::memcpy(&head, records.data() + at, offsetof(FILE_NOTIFY_INFORMATION, FileName));
      std::wstring name(head.FileNameLength / sizeof(wchar_t), L'\0');
      std::memcpy(name.data(), records.data() + at + offsetof(FILE_NOTIFY_INFORMATION, FileName), head.FileNameLength);
      const std::string rel = relative_of(name);
      switch (head.Action) {
        case FILE_ACTION_REMOVED: {
          const bool was_folder = is_known_folder(rel);
          if (was_folder) drop_tree(rel);
          out.push_back({TreeEvent::Kind::Removed, rel, was_folder, 0});
          break;
        }
        case FILE_ACTION_RENAMED_OLD_NAME: {
          const bool was_folder = is_known_folder(rel);
          if (was_folder) renamed_from = rel;
          out.push_back({TreeEvent::Kind::Removed, rel, was_folder, 0});
          break;
        }
        case FILE_ACTION_ADDED:
        case FILE_ACTION_RENAMED_NEW_NAME: {
          // Asked now, so a link or a junction counts as what it is itself.
          const DWORD attributes = ::GetFileAttributesW(win32::long_path(full(rel)).c_str());
          const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              !win32::is_reparse(attributes);
          if (head.Action == FILE_ACTION_RENAMED_NEW_NAME && renamed_from) {
            rename_tree(*renamed_from, rel);
            renamed_from.reset();
          } else if (folder && !is_known_folder(rel)) {
            paths_[next_id(paths_)] = rel;
            add_tree(rel, out);
          }
          out.push_back({TreeEvent::Kind::Changed, rel, folder, 0});
          break;
        }
        default:
          out.push_back({TreeEvent::Kind::Changed, rel, false, 0});
          break;
      }
      if (head.NextEntryOffset == 0) break;
      at += head.NextEntryOffset;
    }
    // Moved where its new name did not come (out of the tree).
    if (renamed_from) drop_tree(*renamed_from);
  }
}

}  // namespace vellum::platform
