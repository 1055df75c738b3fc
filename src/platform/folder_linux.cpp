/*
 * Linux Folder built on O_PATH descriptors. Each Folder holds a handle that only names its folder,
 * and every operation resolves one entry name against it with the *at system calls, using
 * AT_SYMLINK_NOFOLLOW or O_NOFOLLOW so that a link is handled as itself. entry_is is the shared
 * lstat-style check: it picks unlinkat flags, refuses links before fchmodat, and turns an
 * ambiguous ENOTDIR or ELOOP into the code callers expect. Reading entries needs a second,
 * readable descriptor, which list() opens from the O_PATH one and closes on each call.
 */
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vellum::platform {

namespace {

// O_PATH: the handle only names the folder, so a folder that may be entered
// but not listed is reached all the same.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// True only when fstatat succeeds and the entry's type bits equal kind; a missing entry or any
// stat error gives false.
bool entry_is(int dir, const char* name, mode_t kind) {
  struct stat st{};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_mode & S_IFMT) == kind;
}

// A handle opened with O_PATH | O_NOFOLLOW | O_DIRECTORY answers ENOTDIR for
// a link as for a file; callers need to tell the two apart.
SysResult<Folder> open_folder_at(int dir, const char* name, bool follow) {
  // follow only drops O_NOFOLLOW, so it affects just the last component; links in earlier
  // components are always resolved.
  const int fd = ::openat(dir, name, kFolderFlags | (follow ? 0 : O_NOFOLLOW));
  if (fd >= 0) return Folder(FileHandle(fd));
  int err = errno;
  // With follow set, the kernel's code is passed through unchanged.
  if (!follow && (err == ENOTDIR || err == ELOOP)) err = entry_is(dir, name, S_IFLNK) ? ELOOP : ENOTDIR;
  return std::unexpected(SysError{err});
}

}  // namespace

SysResult<Folder> Folder::open(const std::string& path, bool follow_last) {
  // AT_FDCWD makes a relative path start at the process's current directory.
  return open_folder_at(AT_FDCWD, path.c_str(), follow_last);
}

SysResult<Folder> Folder::open_folder(const std::string& name) const {
  // A sub-folder is never reached through a link, whatever the parent was opened with.
  return open_folder_at(fd_.get(), name.c_str(), false);
}

SysResult<void> Folder::make_folder(const std::string& name) const {
  // 0777 is narrowed by the umask; an existing entry of any kind, a link included, gives EEXIST.
  if (::mkdirat(fd_.get(), name.c_str(), 0777) != 0) return std::unexpected(SysError{errno});
  return {};
}

StatResult Folder::stat_entry(const std::string& name) const { return stat_entry_at(fd_.get(), name); }

SysResult<SourceFile> Folder::open_source_entry(const std::string& name) const {
  // A nonzero injected code skips openat and takes the same error path as a real failure.
  int err = injected_fault(FaultPoint::OpenSource, name);
  FileHandle fd;
  if (err == 0) {
    fd = FileHandle(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.is_open()) err = errno;
  }
  if (err != 0) {
    // A folder that may be entered but not listed still is a folder.
    if (entry_is(fd_.get(), name.c_str(), S_IFDIR)) {
      SourceFile dir;
      dir.is_directory = true;
      return dir;
    }
    // ELOOP alone is not taken as proof of a link; the entry is checked, and otherwise the plain
    // code is returned.
    if (err == ELOOP && entry_is(fd_.get(), name.c_str(), S_IFLNK)) return sys_fail(ELOOP, SysReason::IsLink);
    return sys_fail(err);
  }
  struct stat st{};
  // Type and attributes come from the open handle rather than the name, so what is described is
  // exactly what was opened.
  if (::fstat(fd.get(), &st) != 0) return last_error();
  SourceFile out;
  out.owner = st.st_uid;
  out.group = st.st_gid;
  if (S_ISDIR(st.st_mode)) {
    out.is_directory = true;
    // Kept open: the folder's attributes and owner are read from it.
    out.file = std::move(fd);
    return out;
  }
  // A FIFO, socket or device opened here is rejected as NotRegular; opening without blocking is
  // what let the open return at all.
  if (!S_ISREG(st.st_mode)) return sys_fail(EINVAL, SysReason::NotRegular);
  out.file = std::move(fd);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  // Only the nine permission bits are kept here, unlike the 07777 mask in from_stat.
  out.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
  out.modified = WallTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
  // st_ctim is the inode change time, not a creation time.
  out.changed = WallTime{static_cast<std::int64_t>(st.st_ctim.tv_sec), static_cast<std::int32_t>(st.st_ctim.tv_nsec)};
  return out;
}

SysResult<FileHandle> Folder::create_new_file(const std::string& name, std::uint32_t mode) const {
  if (const int err = injected_fault(FaultPoint::CreateTemp, name)) return sys_fail(err);
  // O_CREAT with O_EXCL fails with EEXIST for any existing entry, a dangling link included, so an
  // existing file is never truncated or written through.
  FileHandle fd(::openat(fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode & 0777)));
  if (!fd.is_open()) return last_error();
  return fd;
}

FileHandle Folder::hold_existing(const std::string& name) const {
  // An O_PATH handle pins the inode without needing read rights; on failure openat gives -1 and
  // the handle is closed.
  return FileHandle(::openat(fd_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

SysResult<void> Folder::remove_entry(const std::string& name) const {
  int err = injected_fault(FaultPoint::Remove, name);
  if (err == 0) {
    // The flag is chosen from what stands at name now; a non-folder or a missing entry gets a
    // plain unlink, which reports ENOENT when nothing is there.
    const int flags = entry_is(fd_.get(), name.c_str(), S_IFDIR) ? AT_REMOVEDIR : 0;
    if (::unlinkat(fd_.get(), name.c_str(), flags) == 0) return {};
    err = errno;
  }
  return sys_fail(err);
}

SysResult<void> Folder::set_mode_and_time(const std::string& name, std::uint32_t mode, WallTime modified) const {
  // fchmodat cannot be told not to follow a link; a link is refused first.
  if (entry_is(fd_.get(), name.c_str(), S_IFLNK)) return sys_fail(ELOOP);
  // Flag 0 follows a link, which is why a link is refused just before.
  if (::fchmodat(fd_.get(), name.c_str(), static_cast<mode_t>(mode & 07777), 0) != 0) return last_error();
  // The first element, the access time, is left as it is with UTIME_OMIT; only the modification
  // time is written.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modified.seconds), modified.nanos}};
  if (::utimensat(fd_.get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return {};
}

SysResult<void> Folder::make_link(const std::string& name, const std::string& target) const {
  if (const int err = injected_fault(FaultPoint::CreateTemp, name)) return sys_fail(err);
  if (::symlinkat(target.c_str(), fd_.get(), name.c_str()) != 0) return last_error();
  return {};
}

SysResult<std::string> Folder::read_link(const std::string& name) const { return read_link_at(fd_.get(), name); }

SysResult<void> Folder::set_link_time(const std::string& name, WallTime modified) const {
  // Anything that is not a link, including nothing at name, fails with EINVAL.
  if (!entry_is(fd_.get(), name.c_str(), S_IFLNK)) return sys_fail(EINVAL);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modified.seconds), modified.nanos}};
  if (::utimensat(fd_.get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return {};
}

// With flag 0, a folder is never removed by this call.
void Folder::remove_file_quietly(const std::string& name) const { (void)::unlinkat(fd_.get(), name.c_str(), 0); }

SysResult<std::vector<Folder::Listed>> Folder::list() const {
  // The handle only names the folder; reading it takes one opened for that.
  const int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SysError{errno});
  // On success the DIR owns fd and closedir closes it; only on failure is fd closed here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(SysError{err});
  }
  std::vector<Listed> out;
  for (;;) {
    // errno is cleared before each readdir so that a null return can be told apart: errno still 0
    // means the end, anything else means a read error.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A failed stat is stored with its entry rather than failing the whole listing.
    out.push_back(Listed{name, stat_entry(name)});
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(SysError{err});
  return out;
}

SysResult<void> rename_entry(const Folder& from, const std::string& from_name, const Folder& to,
                             const std::string& to_name, OnExisting existing) {
  if (const int err = injected_fault(FaultPoint::Rename, to_name)) return sys_fail(err);
  // RENAME_NOREPLACE makes the kernel itself refuse with EEXIST when to_name exists, as part of
  // the rename rather than a separate check.
  const unsigned flags = existing == OnExisting::Refuse ? RENAME_NOREPLACE : 0;
  if (::renameat2(from.fd(), from_name.c_str(), to.fd(), to_name.c_str(), flags) != 0) return last_error();
  return {};
}

SysResult<void> link_entry(const Folder& from, const std::string& from_name, const Folder& to,
                           const std::string& to_name) {
  if (const int err = injected_fault(FaultPoint::Link, to_name)) return std::unexpected(SysError{err});
  // No AT_SYMLINK_FOLLOW: a link at from_name is linked as itself, never what it names.
  if (::linkat(from.fd(), from_name.c_str(), to.fd(), to_name.c_str(), 0) != 0) {
    return std::unexpected(SysError{errno});
  }
  return {};
}

}  // namespace vellum::platform
