#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/native_handle.h"

namespace vellum::platform {

// File operations of the backup engine: streaming one file into a fresh
// temporary file and listing folders; what is done to the entries of a
// folder goes through platform/folder.h. Every function here is safe to
// call from any thread; a handle belongs to the thread that opened it.

// Points at which a test can make an operation fail as if the system had
// answered with an errno value.
// ReadBack: a file of the backup opened to be hashed against its row.
enum class FaultPoint { OpenSource, CreateTemp, Write, Rename, Remove, SetAttribute, Link, OpenFolder, ReadBack };

// Returns 0 to let the operation run, or the errno value to fail it with.
using FaultHook = int (*)(FaultPoint point, const std::filesystem::path& path);

// Installs (or, with nullptr, removes) the hook. Only tests call this.
void set_fault_hook(FaultHook hook);

// What the installed hook asks of an operation: 0, or the errno value to
// fail it with. For the platform layer's own implementations.
int injected_fault(FaultPoint point, const std::filesystem::path& path);

// An open file descriptor (a HANDLE on Windows), closed when the handle goes away.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(NativeHandle fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  [[nodiscard]] NativeHandle get() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Closes now and reports what close() said; a write-back error can show up here.
  [[nodiscard]] SysResult<void> close();

 private:
  NativeHandle fd_ = kNoHandle;
};

struct SourceFile {
  FileHandle file;
  std::uint64_t size = 0;       // at the moment it was opened
  std::uint32_t mode = 0644;    // permission bits
  WallTime modified;            // at the moment it was opened
  WallTime changed;             // the inode's change time at the moment it was opened
  bool is_directory = false;    // a folder: nothing to read, and `file` may be closed
  std::uint32_t owner = 0;      // uid
  std::uint32_t group = 0;      // gid
  std::uint64_t allocated = 0;  // bytes the file system holds for it (st_blocks); less than size with holes
  // Holes are likely: some of its length has no blocks behind it.
  [[nodiscard]] bool sparse() const { return allocated < size; }
};

// Sees the source's logical content as a copy passes it on, in order, each
// byte once: what is read and written goes to bytes(); a stretch the copy
// does not read (a hole of a sparse file) must go to zeros(), as the zero
// bytes a reader of the file gets there.
class ChunkObserver {
 public:
  virtual ~ChunkObserver() = default;
  virtual void bytes(const char* data, std::size_t size) = 0;
  // Feeds `count` zero bytes to bytes(); an observer may do better.
  virtual void zeros(std::uint64_t count);
};

// Moves a source file's bytes into a destination, one bounded chunk per call,
// using the kernel's in-place copy where it works and read/write elsewhere.
// A file with holes is copied by its data extents (SEEK_DATA/SEEK_HOLE):
// a hole is skipped on the target, which stays a hole there where the file
// system has them and reads as zeros everywhere. Chunks are counted in the
// file's logical bytes, holes included, so the target is complete once
// next() answers 0.
class ChunkCopier {
 public:
  ChunkCopier(const SourceFile& source, const FileHandle& target, std::filesystem::path target_path);
  // Shows every chunk to `observer` from now on; the bytes then pass through
  // this process (read/write), since the kernel's copy never shows them.
  void observe(ChunkObserver* observer);
  // Copies (or, for a hole, passes over) at most max_bytes; answers 0 at the end of the source.
  [[nodiscard]] SysResult<std::size_t> next(std::size_t max_bytes);
  // Bytes read from the source and written to the target so far; holes are not counted.
  [[nodiscard]] std::uint64_t data_bytes() const { return data_; }

 private:
  [[nodiscard]] SysResult<std::size_t> read_write(std::size_t max_bytes);
  [[nodiscard]] SysResult<std::size_t> next_extent(std::size_t max_bytes);
  [[nodiscard]] SysResult<std::size_t> copy_at(std::uint64_t offset, std::size_t length);
  // The end of the copy: the target takes the source's length, ending in a hole where the source does.
  [[nodiscard]] SysResult<std::size_t> finish_extents();

  NativeHandle in_;
  NativeHandle out_;
  std::filesystem::path target_path_;
  std::uint64_t expected_;
  std::uint64_t done_ = 0;
  std::uint64_t data_ = 0;
  bool in_kernel_;
  // Copying by extents: the source is a file with holes and lseek can tell them.
  bool by_extents_;
  bool extents_finished_ = false;
  std::uint64_t data_end_ = 0;  // where the data extent being copied ends
  std::vector<char> buffer_;
  ChunkObserver* observer_ = nullptr;
};

// Whether the open source still has the length, modification time and
// change time it had when it was opened: a file written to while it was
// copied differs in one of them.
[[nodiscard]] SysResult<bool> source_unchanged(const SourceFile& source);

// Puts a copy back to its start for copying once more: the target emptied,
// both files read and written from their beginnings again, and the
// source's length and times read afresh as the new starting point.
[[nodiscard]] SysResult<void> restart_copy(SourceFile& source, const FileHandle& target);

// Gives the target the modification time the source had when it was
// opened, to the nanosecond: should the source change while it is copied,
// the backup then looks older than the source and is copied again next
// time. Best effort: errors are ignored.
void copy_modification_time(const SourceFile& source, const FileHandle& target);

// The extended attributes (and with them POSIX ACLs) and the owner of a
// copy are in platform/metadata.h.

// Reserves room for a file's bytes before they are written, without
// changing its length. Best effort: file systems that cannot are left alone.
// On ext4 a file written into reserved room no longer has its blocks
// allocated and flushed by the rename that replaces an older file.
void reserve_space(const FileHandle& file, std::uint64_t bytes);

// Cuts a file to a length; gives back room reserved beyond what was written.
[[nodiscard]] SysResult<void> truncate_file(const FileHandle& file, std::uint64_t length);

// Lets go of the handles given to it on a thread of its own. Dropping the
// last reference to a replaced backup file frees its blocks, which can take
// longer than the copy that replaced it; the copying goes on meanwhile.
// The destructor waits until every handle is closed.
class DeferredRelease {
 public:
  DeferredRelease();
  DeferredRelease(const DeferredRelease&) = delete;
  DeferredRelease& operator=(const DeferredRelease&) = delete;
  ~DeferredRelease();

  void release(FileHandle handle);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// The names in a folder, without "." and "..".
[[nodiscard]] SysResult<std::vector<std::string>> list_dir_names(const std::filesystem::path& dir);

// lstat's modification time.
[[nodiscard]] SysResult<WallTime> modified_time_no_follow(const std::filesystem::path& path);

// Sets a path's modification (and access) time without following a link.
[[nodiscard]] SysResult<void> set_modified_time(const std::filesystem::path& path, WallTime t);

// unlink(2).
[[nodiscard]] SysResult<void> remove_file(const std::filesystem::path& path);

// Reads a whole file only when the path names a regular file and not a link;
// otherwise fails with SysReason::IsLink or SysReason::NotRegular and reads nothing.
[[nodiscard]] SysResult<std::string> read_regular_file(const std::filesystem::path& path);

#ifdef _WIN32
// Text is UTF-8 here; a path made from it implicitly would read the ANSI
// code page (see fs.h).
SysResult<std::vector<std::string>> list_dir_names(const std::string&) = delete;
SysResult<WallTime> modified_time_no_follow(const std::string&) = delete;
SysResult<void> set_modified_time(const std::string&, WallTime) = delete;
SysResult<void> remove_file(const std::string&) = delete;
SysResult<std::string> read_regular_file(const std::string&) = delete;
#endif

}  // namespace vellum::platform
