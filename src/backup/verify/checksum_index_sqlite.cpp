#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>
#include <variant>

#include "backup/layout/relative_path.h"
#include "backup/layout/target_disk.h"
#include "backup/messages.h"
#include "backup/verify/checksum_index.h"
#include "backup/versions/versions.h"
#include "platform/file_info.h"
#include "platform/folder.h"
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
    "checked INTEGER NOT NULL, fold BLOB) WITHOUT ROWID;";

std::string_view blob_arg(sqlite3_value* value) {
  const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
  return data != nullptr ? std::string_view(data, static_cast<std::size_t>(sqlite3_value_bytes(value)))
                         : std::string_view();
}

// vellum_below(path): the row's path below its backup root, lower-cased,
// for rows written before the index kept it (their `fold` is NULL).
void sql_below(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  const std::string folded = folded_below_root(blob_arg(argv[0]));
  sqlite3_result_blob(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// vellum_match(folded, glob, query): the search's own matching, so that a
// query's text only ever reaches SQL as a bound value.
void sql_match(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  sqlite3_result_int(ctx, query_matches(blob_arg(argv[2]), sqlite3_value_int(argv[1]) != 0, blob_arg(argv[0])) ? 1 : 0);
}

Status add_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (sqlite3_create_function_v2(db, "vellum_below", 1, kFlags, nullptr, sql_below, nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_create_function_v2(db, "vellum_match", 3, kFlags, nullptr, sql_match, nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    return fail(db_error(db));
  }
  return {};
}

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

// The rows of [lo, hi) that answer a query.
struct MatchScan {
  bool folded;
  const FileQuery& query;
  std::string lo, hi;

  [[nodiscard]] std::vector<std::string> run(sqlite3* db) const {
    std::vector<std::string> out;
    auto st = prepare(db, folded ? "SELECT path FROM files WHERE path >= ?1 AND path < ?2 "
                                   "AND vellum_match(coalesce(fold, vellum_below(path)), ?3, ?4)"
                                 : "SELECT path FROM files WHERE path >= ?1 AND path < ?2 "
                                   "AND vellum_match(vellum_below(path), ?3, ?4)");
    if (!st) return out;
    bind_blob(st->get(), 1, lo);
    bind_blob(st->get(), 2, hi);
    sqlite3_bind_int(st->get(), 3, query.glob ? 1 : 0);
    bind_blob(st->get(), 4, query.folded);
    while (sqlite3_step(st->get()) == SQLITE_ROW) out.push_back(blob_text(st->get(), 0));
    return out;
  }
};

// A part of the key space: [lo, hi); `base` is the folder its keys lie in
// when it holds one folder's rows alone, and can be split further.
struct KeyRange {
  std::string lo, hi, base;
};

constexpr std::size_t kPiecesWanted = 64;
constexpr std::size_t kMostSeeks = 512;
constexpr unsigned kMostThreads = 8;

// Splits [lo, hi) at the folders one level below `base`, one index seek per
// folder found: pieces that a few threads can read side by side, found
// without reading the rows. Levels are split in turn until there are
// enough pieces or seeks; what is left stays whole.
std::vector<KeyRange> split_range(sqlite3* db, const std::string& lo, const std::string& hi) {
  std::vector<KeyRange> pieces{{lo, hi, lo}};
  auto seek = prepare(db, "SELECT path FROM files WHERE path >= ?1 AND path < ?2 ORDER BY path LIMIT 1");
  if (!seek) return pieces;
  std::size_t seeks = 0;
  while (pieces.size() < kPiecesWanted && seeks < kMostSeeks) {
    std::vector<KeyRange> next;
    bool split_any = false;
    for (const KeyRange& piece : pieces) {
      if (piece.base.empty() || seeks >= kMostSeeks) {
        next.push_back(piece);
        continue;
      }
      std::vector<KeyRange> parts;
      std::string key = piece.lo;
      while (seeks < kMostSeeks) {
        ++seeks;
        bind_blob(seek->get(), 1, key);
        bind_blob(seek->get(), 2, piece.hi);
        const bool found = sqlite3_step(seek->get()) == SQLITE_ROW;
        const std::string path = found ? blob_text(seek->get(), 0) : std::string();
        sqlite3_reset(seek->get());
        if (!found) break;
        const auto slash = path.starts_with(piece.base) ? path.find('/', piece.base.size()) : std::string::npos;
        if (slash == std::string::npos) {
          // A file at this level: it joins the piece before it, when that is not a folder's.
          if (parts.empty() || !parts.back().base.empty()) parts.push_back({key, {}, {}});
          key = path + '\0';
          parts.back().hi = key;
          continue;
        }
        const std::string sub = path.substr(0, slash + 1);
        parts.push_back({key, prefix_end(sub), sub});
        key = parts.back().hi;
      }
      if (parts.empty()) continue;  // nothing in it
      parts.back().hi = piece.hi;   // the rest, seeks or no seeks left
      if (parts.size() > 1 || parts.front().base != piece.base) split_any = true;
      for (auto& part : parts) next.push_back(std::move(part));
    }
    pieces = std::move(next);
    if (!split_any) break;
  }
  return pieces;
}

class SqliteIndex final : public ChecksumIndex {
 public:
  // `folded`: the rows have the fold column (an index opened to read is not
  // migrated); `read_only`: nothing is written, the disk or file refuses it.
  SqliteIndex(Db db, std::string path, bool folded, bool read_only)
      : db_(std::move(db)),
        path_(std::move(path)),
        folded_(folded),
        read_only_(read_only),
        last_flush_(std::chrono::steady_clock::now()) {}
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

  bool complete() override {
    auto st = prepare(db_.get(), "SELECT value FROM meta WHERE key = 'complete'");
    return st && sqlite3_step(st->get()) == SQLITE_ROW && sqlite3_column_int(st->get(), 0) == 1;
  }

  bool has_rows_under(std::string_view folder) override {
    (void)flush();
    auto st = prepare(db_.get(), "SELECT 1 FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3) LIMIT 1");
    if (!st) return false;
    const std::string prefix = std::string(folder) + "/";
    bind_blob(st->get(), 1, folder);
    bind_blob(st->get(), 2, prefix);
    bind_blob(st->get(), 3, prefix_end(prefix));
    return sqlite3_step(st->get()) == SQLITE_ROW;
  }

  void each_match(std::string_view folder, const FileQuery& query,
                  const std::function<void(std::string_view path)>& visit) override {
    (void)flush();
    const std::string prefix = std::string(folder) + "/";
    const MatchScan exact{folded_, query, std::string(folder), std::string(folder) + '\0'};
    for (const auto& path : exact.run(db_.get())) visit(path);
    const std::vector<KeyRange> pieces = split_range(db_.get(), prefix, prefix_end(prefix));
    for (const auto& path : scan_pieces(pieces, query)) visit(path);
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
                       "INSERT OR REPLACE INTO files (path, size, mtime_s, mtime_ns, hash, checked, fold) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    auto drop = prepare(db_.get(), "DELETE FROM files WHERE path = ?1");
    auto drop_under = prepare(db_.get(), "DELETE FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
    auto move = prepare(db_.get(), "UPDATE OR REPLACE files SET path = ?2, fold = ?3 WHERE path = ?1");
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
        bind_blob(st, 7, folded_below_root(p->row.path));
        done = run(st);
      } else if (const auto* m = std::get_if<Move>(&change)) {
        bind_blob(move->get(), 1, m->from);
        bind_blob(move->get(), 2, m->to);
        bind_blob(move->get(), 3, folded_below_root(m->to));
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

  // Reads the pieces, several threads side by side with a connection each
  // when there are enough of them.
  std::vector<std::string> scan_pieces(const std::vector<KeyRange>& pieces, const FileQuery& query) {
    std::vector<std::string> out;
    const unsigned threads = std::min<unsigned>(
        {std::max(1U, std::thread::hardware_concurrency()), kMostThreads, static_cast<unsigned>(pieces.size())});
    if (threads <= 1) {
      for (const auto& piece : pieces) {
        auto found = MatchScan{folded_, query, piece.lo, piece.hi}.run(db_.get());
        std::move(found.begin(), found.end(), std::back_inserter(out));
      }
      return out;
    }
    std::atomic<std::size_t> next = 0;
    std::vector<std::vector<std::string>> found(threads);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        sqlite3* raw = nullptr;
        const bool opened = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
        Db db(raw);
        if (opened) sqlite3_busy_timeout(raw, 10000);
        // A thread without a connection leaves the pieces to the others.
        if (!opened || !add_functions(raw)) return;
        for (std::size_t i = next++; i < pieces.size(); i = next++) {
          auto part = MatchScan{folded_, query, pieces[i].lo, pieces[i].hi}.run(db.get());
          std::move(part.begin(), part.end(), std::back_inserter(found[t]));
        }
      });
    }
    for (auto& worker : workers) worker.join();
    // None of them could open one: this connection reads them all.
    for (std::size_t i = next; i < pieces.size(); ++i) {
      auto part = MatchScan{folded_, query, pieces[i].lo, pieces[i].hi}.run(db_.get());
      std::move(part.begin(), part.end(), std::back_inserter(out));
    }
    for (auto& part : found) std::move(part.begin(), part.end(), std::back_inserter(out));
    return out;
  }

  Db db_;
  std::string path_;
  bool folded_ = true;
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
    if (!read_only) {
      (void)exec(raw, "PRAGMA journal_mode=WAL");
      // An index from before searching: its rows gain the searched form as
      // they are written again (until then it is worked out when searched).
      if (!prepare(raw, "SELECT fold FROM files LIMIT 0")) {
        if (auto st = exec(raw, "ALTER TABLE files ADD COLUMN fold BLOB"); !st)
          return std::unexpected(OpenFailure{false, st.error()});
      }
    }
  }
  if (auto st = add_functions(raw); !st) return std::unexpected(OpenFailure{false, st.error()});
  // WAL with NORMAL loses at most the last transactions on a power cut, never the file.
  if (!read_only) (void)exec(raw, "PRAGMA synchronous=NORMAL");
  return Opened{std::move(*db), read_only};
}

std::unique_ptr<ChecksumIndex> open_empty_in_memory() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK || !exec(raw, kCreateFiles)) return nullptr;
  return std::make_unique<SqliteIndex>(std::move(db), std::string(), true, true);
}

}  // namespace

bool is_index_file_name(std::string_view name) { return name.starts_with(kIndexFileName); }

namespace {

// Whether a target folder holds nothing but its marker and index: no
// backup that an index begun now would lack rows for.
bool holds_no_backup(const std::string& target_dir) {
  auto folder = platform::Folder::open(target_dir, true);
  if (!folder) return false;
  auto listed = folder->list();
  if (!listed) return false;
  return std::ranges::all_of(*listed, [](const platform::Folder::Listed& entry) {
    return entry.name.starts_with(kTargetMarkerName) || is_index_file_name(entry.name);
  });
}

}  // namespace

Result<std::unique_ptr<ChecksumIndex>> open_checksum_index(const std::string& target_dir) {
  // SQLite refuses (with NOFOLLOW) a path with a link anywhere in it; links
  // above the target folder are the user's and are resolved here, once.
  const auto canonical = platform::canonical_path(target_dir);
  const std::string path = join_path(canonical ? *canonical : target_dir, kIndexFileName);
  const bool existed = static_cast<bool>(platform::stat_no_follow(path));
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
  if (!existed && !db->read_only) {
    const std::string meta = std::string(
                                 "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
                                 "INSERT OR REPLACE INTO meta VALUES ('complete', ") +
                             (holds_no_backup(target_dir) ? "1" : "0") + ");";
    if (auto st = exec(db->db.get(), meta.c_str()); !st) return fail(kIndexOpenFailed + path + ": " + st.error());
  }
  const bool folded = static_cast<bool>(prepare(db->db.get(), "SELECT fold FROM files LIMIT 0"));
  return std::unique_ptr<ChecksumIndex>(std::make_unique<SqliteIndex>(std::move(db->db), path, folded, db->read_only));
}

Result<std::unique_ptr<ChecksumIndex>> open_checksum_index_to_read(const std::string& target_dir) {
  const auto canonical = platform::canonical_path(target_dir);
  const std::string path = join_path(canonical ? *canonical : target_dir, kIndexFileName);
  const auto refused = [&](const std::string& why) { return fail(kIndexOpenFailed + path + ": " + why); };
  // Looked at first as every open does: no link followed, no FIFO waited on.
  auto present = look_at(path);
  if (!present) return refused(present.error().text);
  if (!present->exists || foreign_file(path)) return refused("not an index of this program");
  auto db = open_file(path, true, false);
  if (!db) return refused(db.error().text);
  sqlite3* raw = db->get();
  auto id = prepare(raw, "PRAGMA application_id");
  if (!id || sqlite3_step(id->get()) != SQLITE_ROW || sqlite3_column_int(id->get(), 0) != kApplicationId) {
    return refused("not an index of this program");
  }
  id->reset();
  if (!prepare(raw, (std::string("SELECT ") + kColumns + " FROM files LIMIT 0").c_str())) {
    return refused(db_error(raw));
  }
  const bool folded = static_cast<bool>(prepare(raw, "SELECT fold FROM files LIMIT 0"));
  if (auto st = add_functions(raw); !st) return refused(st.error());
  return std::unique_ptr<ChecksumIndex>(std::make_unique<SqliteIndex>(std::move(*db), path, folded, true));
}

}  // namespace vellum
