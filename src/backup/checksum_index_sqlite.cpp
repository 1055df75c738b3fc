#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <fstream>
#include <utility>
#include <variant>

#include "backup/checksum_index.h"
#include "backup/messages.h"
#include "backup/relative_path.h"
#include "backup/versions.h"
#include "platform/file_info.h"
#include "platform/fs.h"
#include "platform/mounts.h"
#include "text/sys_error_text.h"

namespace vellum {

namespace {

// "Vlm1": tells this program's index from any other SQLite file.
constexpr int kApplicationId = 0x566c6d31;
constexpr std::size_t kBatchRows = 2000;
constexpr auto kBatchAge = std::chrono::seconds(2);

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

std::string db_error(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

Result<Stmt> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return fail(db_error(db));
  return Stmt(st);
}

Status exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : db_error(db);
    sqlite3_free(message);
    return fail(text);
  }
  return {};
}

void bind_blob(sqlite3_stmt* st, int at, std::string_view bytes) {
  sqlite3_bind_blob(st, at, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// The least byte string above every string that starts with `prefix`.
std::string prefix_end(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

std::string blob_text(sqlite3_stmt* st, int column) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(st, column));
  return data != nullptr ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(st, column)))
                         : std::string();
}

IndexRow row_of(sqlite3_stmt* st) {
  IndexRow row;
  row.path = blob_text(st, 0);
  row.size = static_cast<std::uint64_t>(sqlite3_column_int64(st, 1));
  row.modified = {sqlite3_column_int64(st, 2), static_cast<std::int32_t>(sqlite3_column_int(st, 3))};
  const std::string hash = blob_text(st, 4);
  if (hash.size() == row.hash.bytes.size()) std::memcpy(row.hash.bytes.data(), hash.data(), hash.size());
  row.checked = sqlite3_column_int64(st, 5);
  return row;
}

constexpr const char* kColumns = "path, size, mtime_s, mtime_ns, hash, checked";
constexpr const char* kCreateFiles =
    "CREATE TABLE files (path BLOB PRIMARY KEY, size INTEGER NOT NULL, "
    "mtime_s INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, hash BLOB NOT NULL, "
    "checked INTEGER NOT NULL) WITHOUT ROWID;";

struct Put {
  IndexRow row;
};
struct Move {
  std::string from, to;
};
struct Remove {
  std::string path;
  bool under = false;
};
struct Checked {
  std::string path;
  std::int64_t when;
};
using Change = std::variant<Put, Move, Remove, Checked>;

class SqliteIndex final : public ChecksumIndex {
 public:
  SqliteIndex(Db db, bool read_only)
      : db_(std::move(db)), read_only_(read_only), last_flush_(std::chrono::steady_clock::now()) {}
  ~SqliteIndex() override { (void)flush(); }

  std::optional<IndexRow> find(std::string_view path) override {
    (void)flush();
    auto st = prepare(db_.get(), "SELECT path, size, mtime_s, mtime_ns, hash, checked FROM files WHERE path = ?1");
    if (!st) return std::nullopt;
    bind_blob(st->get(), 1, path);
    if (sqlite3_step(st->get()) != SQLITE_ROW) return std::nullopt;
    return row_of(st->get());
  }

  void put(IndexRow row) override { hold(Put{std::move(row)}); }
  void move(std::string_view from, std::string_view to) override { hold(Move{std::string(from), std::string(to)}); }
  void remove(std::string_view path) override { hold(Remove{std::string(path), false}); }
  void remove_under(std::string_view folder) override { hold(Remove{std::string(folder), true}); }
  void mark_checked(std::string_view path, std::int64_t when) override { hold(Checked{std::string(path), when}); }

  std::vector<IndexRow> rows_under(std::string_view folder) override {
    (void)flush();
    std::vector<IndexRow> out;
    auto st = prepare(db_.get(),
                      "SELECT path, size, mtime_s, mtime_ns, hash, checked FROM files "
                      "WHERE path = ?1 OR (path >= ?2 AND path < ?3) ORDER BY path");
    if (!st) return out;
    const std::string prefix = std::string(folder) + "/";
    bind_blob(st->get(), 1, folder);
    bind_blob(st->get(), 2, prefix);
    bind_blob(st->get(), 3, prefix_end(prefix));
    while (sqlite3_step(st->get()) == SQLITE_ROW) out.push_back(row_of(st->get()));
    return out;
  }

  std::vector<std::string> paths_with_hash(const platform::ContentHash& hash) override {
    (void)flush();
    std::vector<std::string> out;
    auto st = prepare(db_.get(), "SELECT path FROM files WHERE hash = ?1 ORDER BY path");
    if (!st) return out;
    sqlite3_bind_blob(st->get(), 1, hash.bytes.data(), static_cast<int>(hash.bytes.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st->get()) == SQLITE_ROW) out.push_back(blob_text(st->get(), 0));
    return out;
  }

  Status flush() override {
    last_flush_ = std::chrono::steady_clock::now();
    if (pending_.empty()) return {};
    if (read_only_) {
      pending_.clear();
      return fail(error_text(platform::SysError{EROFS}));
    }
    if (auto st = exec(db_.get(), "BEGIN IMMEDIATE"); !st) return st;
    std::vector<Change> batch = std::move(pending_);
    pending_.clear();
    auto written = write(batch);
    if (written) written = exec(db_.get(), "COMMIT");
    if (!written) {
      (void)exec(db_.get(), "ROLLBACK");
      // Kept, in order, for the next try: a later batch written without this
      // one (clearing a run's marks, say) would leave rows that disagree.
      pending_.insert(pending_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
      retry_at_ = pending_.size() * 2;  // a disk that stays full is not asked again for every row
      return written;
    }
    retry_at_ = kBatchRows;
    return {};
  }

  [[nodiscard]] bool read_only() const override { return read_only_; }

 private:
  void hold(Change change) {
    pending_.push_back(std::move(change));
    if (pending_.size() >= retry_at_ || std::chrono::steady_clock::now() - last_flush_ >= kBatchAge) (void)flush();
  }

  Status write(const std::vector<Change>& batch) {
    auto put = prepare(db_.get(),
                       "INSERT OR REPLACE INTO files (path, size, mtime_s, mtime_ns, hash, checked) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    auto drop = prepare(db_.get(), "DELETE FROM files WHERE path = ?1");
    auto drop_under = prepare(db_.get(), "DELETE FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
    auto move = prepare(db_.get(), "UPDATE OR REPLACE files SET path = ?2 WHERE path = ?1");
    auto checked = prepare(db_.get(), "UPDATE files SET checked = ?2 WHERE path = ?1");
    for (auto* st : {&put, &drop, &drop_under, &move, &checked}) {
      if (!*st) return fail(st->error());
    }
    const auto run = [&](sqlite3_stmt* st) -> Status {
      const int rc = sqlite3_step(st);
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
      if (rc != SQLITE_DONE) return fail(db_error(db_.get()));
      return {};
    };
    for (const auto& change : batch) {
      Status done;
      if (const auto* p = std::get_if<Put>(&change)) {
        sqlite3_stmt* st = put->get();
        bind_blob(st, 1, p->row.path);
        sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(p->row.size));
        sqlite3_bind_int64(st, 3, p->row.modified.seconds);
        sqlite3_bind_int(st, 4, p->row.modified.nanos);
        sqlite3_bind_blob(st, 5, p->row.hash.bytes.data(), static_cast<int>(p->row.hash.bytes.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 6, p->row.checked);
        done = run(st);
      } else if (const auto* m = std::get_if<Move>(&change)) {
        bind_blob(move->get(), 1, m->from);
        bind_blob(move->get(), 2, m->to);
        done = run(move->get());
      } else if (const auto* r = std::get_if<Remove>(&change)) {
        if (r->under) {
          const std::string prefix = r->path + "/";
          bind_blob(drop_under->get(), 1, r->path);
          bind_blob(drop_under->get(), 2, prefix);
          bind_blob(drop_under->get(), 3, prefix_end(prefix));
          done = run(drop_under->get());
        } else {
          bind_blob(drop->get(), 1, r->path);
          done = run(drop->get());
        }
      } else if (const auto* c = std::get_if<Checked>(&change)) {
        bind_blob(checked->get(), 1, c->path);
        sqlite3_bind_int64(checked->get(), 2, c->when);
        done = run(checked->get());
      }
      if (!done) return done;
    }
    return {};
  }

  Db db_;
  bool read_only_ = false;
  std::vector<Change> pending_;
  std::size_t retry_at_ = kBatchRows;
  std::chrono::steady_clock::time_point last_flush_;
};

// Opens and checks one file; a failure says whether the file is to be set aside.
struct OpenFailure {
  bool broken = false;
  std::string text;
};

// The words for what SQLite failed at: the system's own text where a system
// call failed (a full disk, an I/O error, a read-only mount), else SQLite's.
std::string failure_text(sqlite3* db) {
  if (db == nullptr) return db_error(db);
  const int code = sqlite3_errcode(db) & 0xff;
  const int sys = sqlite3_system_errno(db);
  const bool system = code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN ||
                      code == SQLITE_READONLY || code == SQLITE_PERM;
  if (system && sys != 0) return error_text(platform::SysError{sys});
  return db_error(db);
}

// Only a file proven not to be a sound index is set aside: a fault of the
// disk says nothing about the file, and setting a good index aside loses
// every copy-time checksum in it.
std::unexpected<OpenFailure> failed_on(sqlite3* db) {
  const int code = db != nullptr ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
  return std::unexpected(OpenFailure{code == SQLITE_NOTADB || code == SQLITE_CORRUPT, failure_text(db)});
}

// A file that is there and is no SQLite database at all. SQLite takes a
// file shorter than a page for an empty database and would write over it.
bool foreign_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char head[16] = {};
  in.read(head, sizeof head);
  const auto got = in.gcount();
  return got > 0 &&
         (got < static_cast<std::streamsize>(sizeof head) || std::memcmp(head, "SQLite format 3", sizeof head) != 0);
}

constexpr const char* kNotAFile = "not a regular file";

// What stands at the index's names before SQLite opens any of them (it
// would follow a link, block on a FIFO, and open its journal files
// however they are): nothing, or regular files. Answers whether the
// index file is there and can be written.
struct Present {
  bool exists = false;
  bool writable = true;
};
std::expected<Present, OpenFailure> look_at(const std::string& path) {
  Present present;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto probe = platform::probe_no_follow(path + suffix);
    if (!probe) {
      if (probe.error().not_found()) continue;
      return std::unexpected(OpenFailure{false, error_text(probe.error())});
    }
    if (probe->st.type != platform::FileType::Regular) return std::unexpected(OpenFailure{true, kNotAFile});
    if (*suffix == '\0') present = Present{true, probe->writable};
  }
  return present;
}

// The path as a "file:" URI, every byte beyond the plain ones escaped.
std::string file_uri(const std::string& path, const char* query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((std::isalnum(b) != 0 && b < 0x80) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[b >> 4];
      uri += kHex[b & 0xf];
    }
  }
  return uri + "?" + query;
}

struct Opened {
  Db db;
  bool read_only = false;
};

std::expected<Db, OpenFailure> open_file(const std::string& path, bool read_only, bool immutable) {
  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_NOFOLLOW | (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  const int rc = immutable
                     ? sqlite3_open_v2(file_uri(path, "immutable=1").c_str(), &raw, flags | SQLITE_OPEN_URI, nullptr)
                     : sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return std::unexpected(OpenFailure{false, failure_text(raw)});
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 10000);
  return db;
}

// The file's application id and how many tables it holds.
std::expected<std::pair<int, int>, OpenFailure> header_of(sqlite3* raw) {
  auto id = prepare(raw, "PRAGMA application_id");
  if (!id || sqlite3_step(id->get()) != SQLITE_ROW) return failed_on(raw);
  const int app = sqlite3_column_int(id->get(), 0);
  id->reset();
  auto tables = prepare(raw, "SELECT count(*) FROM sqlite_schema");
  if (!tables || sqlite3_step(tables->get()) != SQLITE_ROW) return failed_on(raw);
  return std::pair{app, sqlite3_column_int(tables->get(), 0)};
}

std::expected<Opened, OpenFailure> open_db(const std::string& path) {
  auto present = look_at(path);
  if (!present) return std::unexpected(present.error());
  if (present->exists && foreign_file(path)) return std::unexpected(OpenFailure{true, "not an index of this program"});
  // A read-only disk (or file) is read as it is: its index is checked, not changed.
  const bool read_only = present->exists && !present->writable;
  auto db = open_file(path, read_only, false);
  if (!db) return std::unexpected(db.error());
  auto header = header_of(db->get());
  if (!header && read_only && !header.error().broken) {
    // Without its shared-memory file, which a read-only mount cannot get, a
    // WAL database is read as a file nothing changes.
    db = open_file(path, true, true);
    if (!db) return std::unexpected(db.error());
    header = header_of(db->get());
  }
  if (!header) return std::unexpected(header.error());
  sqlite3* raw = db->get();
  const auto [app, table_count] = *header;
  const auto broken = [&](std::string text) { return std::unexpected(OpenFailure{true, std::move(text)}); };
  if (app == 0 && table_count == 0) {
    if (read_only) return std::unexpected(OpenFailure{false, error_text(platform::SysError{EROFS})});
    // A new, empty file: this program's from now on.
    if (auto st = exec(raw, "PRAGMA journal_mode=WAL"); !st) return std::unexpected(OpenFailure{false, st.error()});
    const std::string init = "PRAGMA application_id=" + std::to_string(kApplicationId) + ";" + kCreateFiles;
    if (auto st = exec(raw, init.c_str()); !st) return std::unexpected(OpenFailure{false, failure_text(raw)});
  } else if (app != kApplicationId) {
    return broken("not an index of this program");
  } else {
    auto check = prepare(raw, "PRAGMA quick_check");
    if (!check || sqlite3_step(check->get()) != SQLITE_ROW) return failed_on(raw);
    const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check->get(), 0));
    if (verdict == nullptr || std::strcmp(verdict, "ok") != 0) return broken(verdict != nullptr ? verdict : "corrupt");
    check->reset();
    auto shape = prepare(raw, (std::string("SELECT ") + kColumns + " FROM files LIMIT 0").c_str());
    if (!shape) {
      // No such table or column: a file of this program's id with another shape.
      if ((sqlite3_errcode(raw) & 0xff) == SQLITE_ERROR) return broken(shape.error());
      return failed_on(raw);
    }
    shape->reset();
    if (!read_only) (void)exec(raw, "PRAGMA journal_mode=WAL");
  }
  // WAL with NORMAL loses at most the last transactions on a power cut, never the file.
  if (!read_only) (void)exec(raw, "PRAGMA synchronous=NORMAL");
  return Opened{std::move(*db), read_only};
}

std::unique_ptr<ChecksumIndex> open_empty_in_memory() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK || !exec(raw, kCreateFiles)) return nullptr;
  return std::make_unique<SqliteIndex>(std::move(db), true);
}

}  // namespace

bool is_index_file_name(std::string_view name) { return name.starts_with(kIndexFileName); }

Result<std::unique_ptr<ChecksumIndex>> open_checksum_index(const std::string& target_dir) {
  // SQLite refuses (with NOFOLLOW) a path with a link anywhere in it; links
  // above the target folder are the user's and are resolved here, once.
  const auto canonical = platform::canonical_path(target_dir);
  const std::string path = join_path(canonical ? *canonical : target_dir, kIndexFileName);
  auto db = open_db(path);
  if (!db && db.error().broken) {
    // Whatever stands there, a link or a FIFO included, is renamed itself.
    const std::string aside = path + ".broken-" + version_stamp(platform::now_wall());
    for (const char* suffix : {"-wal", "-shm", ""}) {
      const std::string from = path + suffix;
      if (!platform::stat_no_follow(from)) continue;
      if (auto moved = platform::rename_path(from, aside + suffix); !moved) {
        return fail(kIndexBrokenUnmovable + from + ": " + error_text(moved.error()));
      }
    }
    db = open_db(path);
  }
  if (!db && !platform::probe_no_follow(path)) {
    // Nothing there and none could be begun: SQLite's own reason is its last
    // try (often "not found"); making the file says what the disk refuses.
    if (auto made = platform::create_file_exclusive(path, ""); made) {
      db = open_db(path);
    } else if (const int code = made.error().code; code == EROFS || code == EACCES || code == EPERM) {
      // A read-only disk without an index is still checked: against an
      // empty index that keeps nothing.
      if (auto empty = open_empty_in_memory()) return empty;
    } else {
      return fail(kIndexOpenFailed + path + ": " + error_text(made.error()));
    }
  }
  if (!db) return fail(kIndexOpenFailed + path + ": " + db.error().text);
  return std::unique_ptr<ChecksumIndex>(std::make_unique<SqliteIndex>(std::move(db->db), db->read_only));
}

}  // namespace vellum
