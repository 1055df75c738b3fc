#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "backup/search/name_match.h"
#include "platform/clock.h"
#include "platform/content_hash.h"
#include "text/result.h"

namespace vellum {

// The checksum index of one target folder: a row for every file this
// program wrote into a backup or moved into a version folder, with the
// length, modification time and content hash the file had then and when
// its content was last read back and found equal. It lives on the backup
// disk, beside the backups, so it travels with them. A SQLite database
// where the build has SQLite (checksum_index_sqlite.cpp), else one plain
// file saved whole and atomically (checksum_index_plainfile.cpp).
#ifdef VELLUM_INDEX_PLAIN_FILE
inline constexpr const char* kIndexFileName = ".vellum-index.bin";
#else
inline constexpr const char* kIndexFileName = ".vellum-index.sqlite";
#endif

struct IndexRow {
  std::string path;  // relative to the target folder, raw bytes, "/" between names
  std::uint64_t size = 0;
  platform::WallTime modified;
  platform::ContentHash hash;
  std::int64_t checked = 0;  // seconds since 1970 of the last read-back; 0 never
};

// Every change may be held in memory for a moment and written in batches,
// each batch one transaction: a process killed at any point leaves the
// index as it was after some batch. Rows it lost or that no longer fit
// their file are re-hashed by the next check, never taken for damage. One
// thread at a time.
class ChecksumIndex {
 public:
  virtual ~ChecksumIndex() = default;
  [[nodiscard]] virtual std::optional<IndexRow> find(std::string_view path) = 0;
  // Adds a row or replaces the one of that path.
  virtual void put(IndexRow row) = 0;
  // A file changed its path (into a version folder): its row goes with it.
  virtual void move(std::string_view from, std::string_view to) = 0;
  virtual void remove(std::string_view path) = 0;
  // Removes the rows of `folder` and of everything below it.
  virtual void remove_under(std::string_view folder) = 0;
  virtual void mark_checked(std::string_view path, std::int64_t when) = 0;
  // The rows at `folder` itself (a file) and below it.
  [[nodiscard]] virtual std::vector<IndexRow> rows_under(std::string_view folder) = 0;
  // The paths whose rows hold this hash.
  [[nodiscard]] virtual std::vector<std::string> paths_with_hash(const platform::ContentHash& hash) = 0;
  // Whether the index has had a row for every file of the backups beside it
  // since it was made: begun in a target folder that held no backup yet.
  // One begun beside older backups (or older than this knowledge) is not:
  // a search walks those backups.
  [[nodiscard]] virtual bool complete() = 0;
  // Whether any row lies at `folder` itself or below it.
  [[nodiscard]] virtual bool has_rows_under(std::string_view folder) = 0;
  // Visits the path of every row at `folder` or below it whose path below
  // its backup root (folded_below_root) answers `query`, in no particular
  // order (a large index is read by several threads).
  virtual void each_match(std::string_view folder, const FileQuery& query,
                          const std::function<void(std::string_view path)>& visit) = 0;
  // Writes what is held in memory.
  [[nodiscard]] virtual Status flush() = 0;
  // An index on a read-only disk (or a file that may not be written): read
  // as it is, its changes are dropped and flush() says why.
  [[nodiscard]] virtual bool read_only() const { return false; }

  // A run's intent, written before it changes anything: the paths whose
  // files it may replace, move or delete. Until the run's rows are written
  // and the marks cleared with them, such a file is re-hashed, never judged,
  // and one that is gone is not missing: a kill in between cannot leave an
  // index that silently disagrees with the disk.
  [[nodiscard]] Status mark_pending(const std::vector<std::string>& paths) {
    for (const auto& path : paths) put(IndexRow{pending_key(path), 0, {}, {}, 0});
    return flush();
  }
  void clear_pending(std::string_view path) { remove(pending_key(path)); }
  [[nodiscard]] std::unordered_set<std::string> pending() {
    std::unordered_set<std::string> out;
    for (auto& row : rows_under(kPendingFolder)) out.insert(row.path.substr(kPendingFolder.size() + 1));
    return out;
  }

 private:
  // Below a name no path can have (it starts with a NUL byte), so the marks
  // never show among the rows of a backup.
  static constexpr std::string_view kPendingFolder{"\0pending", 8};
  static std::string pending_key(std::string_view path) {
    return std::string(kPendingFolder) + "/" + std::string(path);
  }
};

// Opens the index of a target folder, making it when there is none. A file
// that is no index of this program, or a damaged one, is never trusted: it
// is renamed to "<name>.broken-<YYYYmmdd_HHMMSS>" and a new one is begun.
// So is anything at its names that is no regular file (a link, a folder, a
// FIFO), which is never followed nor opened. A fault of the disk (full,
// I/O error) fails with the system's words and leaves the index as it is;
// one on a read-only disk is opened read-only.
[[nodiscard]] Result<std::unique_ptr<ChecksumIndex>> open_checksum_index(const std::string& target_dir);

// Opens the index of a target folder only to read it, as a search does, at
// the cost of a few reads whatever its size: nothing is made, checked whole,
// migrated or set aside. Fails when there is no index of this program.
[[nodiscard]] Result<std::unique_ptr<ChecksumIndex>> open_checksum_index_to_read(const std::string& target_dir);

// Whether a name in a target folder belongs to the index (its journal files included).
bool is_index_file_name(std::string_view name);

}  // namespace vellum
