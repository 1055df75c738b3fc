#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"

namespace vellum::platform {

// File operations of the backup engine: streaming one file into a fresh
// temporary file, removing backup entries, and listing folders. Every
// function here is safe to call from any thread; a handle belongs to the
// thread that opened it.

// Points at which a test can make an operation fail as if the system had
// answered with an errno value.
enum class FaultPoint { OpenSource, CreateTemp, Write, Rename, Remove };

// Returns 0 to let the operation run, or the errno value to fail it with.
using FaultHook = int (*)(FaultPoint point, const std::filesystem::path& path);

// Installs (or, with nullptr, removes) the hook. Only tests call this.
void set_fault_hook(FaultHook hook);

// An open file descriptor, closed when the handle goes away.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Closes now and reports what close() said; a write-back error can show up here.
  [[nodiscard]] Status close();

 private:
  int fd_ = -1;
};

struct SourceFile {
  FileHandle file;
  std::uint64_t size = 0;     // at the moment it was opened
  std::uint32_t mode = 0644;  // permission bits
  WallTime modified;          // at the moment it was opened
  bool is_directory = false;  // a folder: nothing to read, and `file` may be closed
};

// Opens a file for reading without following a link at its last component
// and without blocking, and only when it is a regular file: a link or FIFO
// put in a file's place fails here instead of being read through or hanging.
[[nodiscard]] Result<SourceFile> open_source_file(const std::filesystem::path& path);

// As open_source_file, but a folder is answered too (is_directory set), so
// one call tells a folder item from a file item and opens the file.
[[nodiscard]] Result<SourceFile> open_source_entry(const std::filesystem::path& path);

// Creates a new file for writing; fails when anything exists at the path.
// The permission bits are those given, narrowed by the process umask.
[[nodiscard]] Result<FileHandle> create_new_file(const std::filesystem::path& path, std::uint32_t mode);

// Moves a source file's bytes into a destination, one bounded chunk per call,
// using the kernel's in-place copy where it works and read/write elsewhere.
class ChunkCopier {
 public:
  ChunkCopier(const SourceFile& source, const FileHandle& target, std::filesystem::path target_path);
  // Copies at most max_bytes; answers 0 at the end of the source.
  [[nodiscard]] Result<std::size_t> next(std::size_t max_bytes);

 private:
  [[nodiscard]] Result<std::size_t> read_write(std::size_t max_bytes);

  int in_;
  int out_;
  std::filesystem::path target_path_;
  std::uint64_t expected_;
  std::uint64_t done_ = 0;
  bool in_kernel_;
  std::vector<char> buffer_;
};

// Gives the target the modification time the source had when it was
// opened, to the nanosecond: should the source change while it is copied,
// the backup then looks older than the source and is copied again next
// time. Best effort: errors are ignored.
void copy_modification_time(const SourceFile& source, const FileHandle& target);

// Reserves room for a file's bytes before they are written, without
// changing its length. Best effort: file systems that cannot are left alone.
// On ext4 a file written into reserved room no longer has its blocks
// allocated and flushed by the rename that replaces an older file.
void reserve_space(const FileHandle& file, std::uint64_t bytes);

// Cuts a file to a length; gives back room reserved beyond what was written.
[[nodiscard]] Status truncate_file(const FileHandle& file, std::uint64_t length);

// A reference to whatever is at a path now (not following a link), so that
// the thing outlives its name; a closed handle when nothing is there.
FileHandle hold_existing(const std::filesystem::path& path);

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

// rename(2), replacing whatever file is at `to`.
[[nodiscard]] Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// unlink(2), ignoring every error.
void remove_file_quietly(const std::filesystem::path& path);

// True when lstat says the path is a folder (a link to one is not).
bool is_directory_no_follow(const std::filesystem::path& path);

enum class RemoveOutcome { Removed, NotFound, NotEmpty, Failed };
struct RemoveResult {
  RemoveOutcome outcome = RemoveOutcome::Removed;
  std::string error;  // system error text when Failed
};

// Removes a folder (only when empty) or a file or link; never recursive.
RemoveResult remove_entry(const std::filesystem::path& path);

// The names in a folder, without "." and "..".
[[nodiscard]] Result<std::vector<std::string>> list_dir_names(const std::filesystem::path& dir);

// lstat's modification time, or an error text.
[[nodiscard]] Result<WallTime> modified_time_no_follow(const std::filesystem::path& path);

// Sets a path's modification (and access) time without following a link.
[[nodiscard]] Status set_modified_time(const std::filesystem::path& path, WallTime t);

// unlink(2) with the system error text.
[[nodiscard]] Status remove_file(const std::filesystem::path& path);

// Reads a whole file only when the path names a regular file and not a link;
// otherwise fails with not_regular_error and reads nothing.
[[nodiscard]] Result<std::string> read_regular_file(const std::filesystem::path& path,
                                                    const std::string& not_regular_error);

}  // namespace vellum::platform
