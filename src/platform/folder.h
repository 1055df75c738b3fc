#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/file_copy.h"
#include "platform/file_info.h"

namespace vellum::platform {

// A folder held by handle. Everything done inside it names an entry of this
// very folder, so a link put on the folder's path after it was opened cannot
// send the work somewhere else, and no call here follows a link at the
// entry it names. Names are bytes: one component, as the file system spells
// it, valid text or not. A Folder may be used from any thread; it is not
// closed while a call runs on it.
class Folder {
 public:
  // Opens a folder by its path. Links in the components above the last are
  // followed; the last is followed only with follow_last, else a link there
  // fails with ELOOP. Anything but a folder fails with ENOTDIR.
  [[nodiscard]] static SysResult<Folder> open(const std::string& path, bool follow_last);

  // A sub-folder, never reached through a link: a link at `name` fails with
  // ELOOP, anything else that is not a folder with ENOTDIR.
  [[nodiscard]] SysResult<Folder> open_folder(const std::string& name) const;
  // mkdir; EEXIST when anything is there already.
  [[nodiscard]] SysResult<void> make_folder(const std::string& name) const;
  // The entry itself, a link not followed.
  [[nodiscard]] StatResult stat_entry(const std::string& name) const;

  // Opens a regular file for reading, without following a link and without
  // blocking, so a link or FIFO put in a file's place fails (SysReason::IsLink,
  // SysReason::NotRegular) instead of being read through or hanging. A folder is answered too (is_directory set), so
  // one call tells a folder item from a file item.
  [[nodiscard]] SysResult<SourceFile> open_source_entry(const std::string& name) const;
  // Creates a new file for writing (and reading back); fails when anything is at `name`. The
  // permission bits are those given, narrowed by the process umask.
  [[nodiscard]] SysResult<FileHandle> create_new_file(const std::string& name, std::uint32_t mode) const;
  // A reference to whatever is at `name` now, so that it outlives its name;
  // a closed handle when nothing is there.
  [[nodiscard]] FileHandle hold_existing(const std::string& name) const;
  // Removes a folder (only when empty) or a file or link; never recursive.
  // Nothing there fails with not_found(), a folder with entries with not_empty().
  [[nodiscard]] SysResult<void> remove_entry(const std::string& name) const;
  // Gives an entry that is no link these permission bits (chmod is never
  // narrowed by the umask) and this modification time.
  [[nodiscard]] SysResult<void> set_mode_and_time(const std::string& name, std::uint32_t mode, WallTime modified) const;
  // A symbolic link `name` holding `target` as its text, never resolved
  // (dangling, absolute or looping targets alike); EEXIST when anything is
  // there. Not supported on Windows.
  [[nodiscard]] SysResult<void> make_link(const std::string& name, const std::string& target) const;
  // The target text of the link `name`; EINVAL when it is no link.
  [[nodiscard]] SysResult<std::string> read_link(const std::string& name) const;
  // Gives the link `name` itself (never what it names) this modification time.
  [[nodiscard]] SysResult<void> set_link_time(const std::string& name, WallTime modified) const;
  // Removes a file or link, ignoring every error.
  void remove_file_quietly(const std::string& name) const;
  // The entries of this folder (not "." and ".."), each with its own kind:
  // a link is a link.
  struct Listed {
    std::string name;
    StatResult stat;
  };
  [[nodiscard]] SysResult<std::vector<Listed>> list() const;
  // Removes an entry and, for a folder, everything in it, never following a
  // link: a link inside is removed as itself. Stops at the first failure.
  [[nodiscard]] SysResult<void> remove_tree(const std::string& name) const;

  // Takes over a descriptor opened on a folder.
  explicit Folder(FileHandle fd) : fd_(std::move(fd)) {}
  [[nodiscard]] NativeHandle fd() const { return fd_.get(); }

 private:
  FileHandle fd_;
};

// What a rename does with an entry already at the new name.
enum class OnExisting : std::uint8_t { Replace, Refuse };

// Moves the entry `from_name` of one folder to `to_name` in another (or the
// same) folder, replacing a file there, or with OnExisting::Refuse failing
// with EEXIST when anything is at `to_name`. Neither name is followed if it
// is a link, so an entry can change folders without its path being spelled out.
[[nodiscard]] SysResult<void> rename_entry(const Folder& from, const std::string& from_name, const Folder& to,
                                           const std::string& to_name, OnExisting existing = OnExisting::Replace);

// A second name, `to_name` in `to`, for the file at `from_name` in `from`
// (a hard link); never follows a link at from_name. EEXIST when anything
// is at `to_name`.
[[nodiscard]] SysResult<void> link_entry(const Folder& from, const std::string& from_name, const Folder& to,
                                         const std::string& to_name);

}  // namespace vellum::platform
