#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/native_handle.h"

namespace vellum::platform {

// Metadata queries and folder listing for the backup engine. Failures are
// SysErrors, so that callers can tell "not there" from a real fault and
// word their own message. Every
// function here is safe to call from any thread.

enum class FileType { Regular, Directory, Symlink, Special, Unknown };

struct FileStat {
  FileType type = FileType::Unknown;
  std::uint64_t size = 0;           // bytes for regular files, 0 otherwise
  std::uint64_t modified = 0;       // last write, whole seconds since 1970; 0 before 1970
  std::int32_t modified_nanos = 0;  // the sub-second part of the last write
  std::uint32_t mode = 0;           // permission bits
  std::uint64_t allocated = 0;      // bytes the file system holds for it (st_blocks); less than size with holes
  std::uint64_t device = 0;         // with inode, which file this is: names sharing both are hard links
  std::uint64_t inode = 0;
  std::uint32_t links = 1;  // how many names the file has
};

using StatResult = SysResult<FileStat>;

// stat(2): links followed.
StatResult stat_follow(const std::string& path);
// lstat(2): the entry itself.
StatResult stat_no_follow(const std::string& path);

// What stands at a path, for a file this program keeps open itself: a
// link, folder or special file is only named (lstat), never opened; a
// regular file is opened without following a link in its last name and
// without blocking, and its type comes from the open handle. `writable`:
// it could be opened for writing (not on a read-only mount, nor without
// the right to).
struct Probe {
  FileStat st;
  bool writable = false;
};
SysResult<Probe> probe_no_follow(const std::string& path);

// fstatat(2) of an entry of an open folder, the entry itself.
StatResult stat_entry_at(NativeHandle dir_fd, const std::string& name);

// The target text of the link `name` of an open folder, as the link holds
// it (never resolved). Not supported on Windows.
SysResult<std::string> read_link_at(NativeHandle dir_fd, const std::string& name);

// Whether this system keeps symbolic links of a source as links in its
// backup (and restores them): on Linux; on Windows they are skipped.
bool links_kept();

// realpath(3).
SysResult<std::string> canonical_path(const std::string& path);

// Free bytes for an unprivileged user on the file system holding the path
// (statvfs: f_bavail * f_frsize).
SysResult<std::uint64_t> free_space(const std::string& path);

// One open folder, read entry by entry. Special files are never opened:
// entries are only named and, on request, examined with fstatat. next()
// belongs to one thread; the other calls may come from any thread at once.
class DirStream {
 public:
  struct Entry {
    std::string_view name;  // valid until the next call of next()
    FileType hint;          // from the folder listing; Unknown when it cannot tell
  };

  // follow_link: whether a link in the last component is followed (a walk
  // root may be reached through one; folders inside a walk never are).
  static SysResult<DirStream> open(const std::string& path, bool follow_link);

  DirStream(DirStream&& other) noexcept = default;
  DirStream& operator=(DirStream&&) = delete;
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream();

  // The next entry other than "." and "..", nothing at the end.
  SysResult<std::optional<Entry>> next();
  // fstatat of an entry of this folder without following links.
  [[nodiscard]] StatResult stat_entry(std::string_view name) const;
  // The target text of a link of this folder (see read_link_at).
  [[nodiscard]] SysResult<std::string> read_link(std::string_view name) const;
  // unlinkat of a file or link of this folder; never a folder, never followed.
  [[nodiscard]] SysResult<void> remove_file(std::string_view name) const;
  // A sub-folder, opened by its name in this one and never through a link:
  // ELOOP when a link stands at `name`, ENOTDIR when anything else that is
  // no folder does. What was put on this folder's path since it was opened
  // does not matter, so a walk from a root's handle stays inside that tree.
  [[nodiscard]] SysResult<DirStream> open_folder(std::string_view name) const;

 private:
  struct FdCloser {
    void operator()(NativeHandle* fd) const;
  };
  explicit DirStream(NativeHandle fd);
  // Read with getdents64 straight into one buffer: no per-folder fstat and
  // fcntl calls as a DIR stream would make. The buffer lives only while the
  // entries are read, as a folder stays open long after that as the handle
  // its sub-folders are opened from.
  std::unique_ptr<NativeHandle, FdCloser> fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool read_all_ = false;
#ifdef _WIN32
  std::string entry_name_;  // the current entry's name in UTF-8
#endif
};

}  // namespace vellum::platform
