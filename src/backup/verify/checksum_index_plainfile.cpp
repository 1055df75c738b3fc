// The checksum index as one plain file, for systems without SQLite. The
// whole index is held in memory; each flush writes it whole with the same
// atomic save as the settings (temporary file, synced, renamed over), so a
// process killed at any point leaves the file of some earlier flush.
//
// Layout, little-endian: the magic "VlmIdx1\n", the row count (8 bytes),
// the rows (path length 4, path, size 8, seconds 8, nanoseconds 4, hash 16,
// checked 8), then the content hash of everything before it (16 bytes).
#include <cerrno>
#include <cstring>
#include <map>

#include "backup/messages.h"
#include "backup/verify/checksum_index.h"
#include "backup/versions/versions.h"
#include "backup/walk/scanner.h"
#include "platform/file_info.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "text/sys_error_text.h"

namespace vellum {

namespace {

// Every file that encode writes begins with these bytes; decode turns away anything else as not an
// index of this program.
constexpr std::string_view kMagic = "VlmIdx1\n";
// changed() saves once this many changes are unsaved, or once this long has passed since the last
// flush; the age is only checked when a change arrives.
constexpr std::size_t kBatchRows = 2000;
constexpr auto kBatchAge = std::chrono::seconds(2);

template <class T>
void put_number(std::string& out, T value) {
  // Goes through the unsigned type, so negative values are stored as two's complement; for
  // example, int32 -1 is written as ff ff ff ff and uint32 0x0102 as 02 01 00 00.
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>(bits & 0xff));
    bits = static_cast<decltype(bits)>(bits >> 8);
  }
}

// Reads from a byte string; any read past its end marks it as short.
struct Reader {
  std::string_view bytes;
  bool short_read = false;

  // After a short take, what was left is emptied as well, so every later read also comes back
  // empty and short_read stays set.
  std::string_view take(std::size_t n) {
    if (n > bytes.size()) {
      short_read = true;
      bytes = {};
      return {};
    }
    const auto out = bytes.substr(0, n);
    bytes.remove_prefix(n);
    return out;
  }
  template <class T>
  T number() {
    const auto raw = take(sizeof(T));
    std::make_unsigned_t<T> bits = 0;
    // Rebuilds a little-endian value from its last byte to its first; a short read gives an empty
    // raw, which yields 0.
    for (std::size_t i = raw.size(); i-- > 0;) {
      bits = static_cast<decltype(bits)>((bits << 8) | static_cast<unsigned char>(raw[i]));
    }
    return static_cast<T>(bits);
  }
};

platform::ContentHash digest_of(std::string_view bytes) {
  platform::ContentHasher hasher;
  hasher.bytes(bytes.data(), bytes.size());
  return hasher.digest();
}

bool under(std::string_view path, std::string_view folder) {
  // Either the folder itself or a path that goes on with "/": "a/x" is under "a", but "ab" and
  // "a-b" are not.
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

using Rows = std::map<std::string, IndexRow, std::less<>>;

// Rows go out in map order, sorted by their bytes, so the same rows always give the same file; the
// checksum covers the magic, the count and every row.
std::string encode(const Rows& rows) {
  std::string out(kMagic);
  put_number<std::uint64_t>(out, rows.size());
  for (const auto& [path, row] : rows) {
    put_number<std::uint32_t>(out, static_cast<std::uint32_t>(path.size()));
    out += path;
    put_number<std::uint64_t>(out, row.size);
    put_number<std::int64_t>(out, row.modified.seconds);
    put_number<std::int32_t>(out, row.modified.nanos);
    out.append(reinterpret_cast<const char*>(row.hash.bytes.data()), row.hash.bytes.size());
    put_number<std::int64_t>(out, row.checked);
  }
  const auto sum = digest_of(out);
  out.append(reinterpret_cast<const char*>(sum.bytes.data()), sum.bytes.size());
  return out;
}

// The rows of a file's bytes, or the reason it is no sound index.
Result<Rows> decode(std::string_view bytes) {
  platform::ContentHash sum;
  // The smallest sound file is 32 bytes: magic 8, count 8 and checksum 16. That is exactly what an
  // index with no rows takes.
  if (bytes.size() < kMagic.size() + 8 + sum.bytes.size() || !bytes.starts_with(kMagic)) {
    return fail("not an index of this program");
  }
  const auto body = bytes.substr(0, bytes.size() - sum.bytes.size());
  std::memcpy(sum.bytes.data(), bytes.data() + body.size(), sum.bytes.size());
  // The sum is checked before any row is parsed, so the field reads below only run over bytes that
  // are as they were written.
  if (digest_of(body) != sum) return fail("damaged (its check sum does not match)");
  Reader in{body.substr(kMagic.size())};
  const auto count = in.number<std::uint64_t>();
  Rows rows;
  // The count comes from the file itself, so the loop also stops at the first short read instead
  // of trusting it.
  for (std::uint64_t i = 0; i < count && !in.short_read; ++i) {
    IndexRow row;
    row.path = std::string(in.take(in.number<std::uint32_t>()));
    row.size = in.number<std::uint64_t>();
    row.modified.seconds = in.number<std::int64_t>();
    row.modified.nanos = in.number<std::int32_t>();
    const auto hash = in.take(row.hash.bytes.size());
    if (hash.size() == row.hash.bytes.size()) std::memcpy(row.hash.bytes.data(), hash.data(), hash.size());
    row.checked = in.number<std::int64_t>();
    std::string key = row.path;
    // A repeated path collapses into one entry here, so rows.size() falls below count; the check
    // below catches that as well as truncation and trailing bytes.
    rows.insert_or_assign(std::move(key), std::move(row));
  }
  if (in.short_read || !in.bytes.empty() || rows.size() != count) return fail("damaged (its rows do not add up)");
  return rows;
}

class PlainFileIndex final : public ChecksumIndex {
 public:
  // last_flush_ starts at opening, so the first batch's age counts from then.
  PlainFileIndex(std::string path, Rows rows, bool read_only)
      : path_(std::move(path)),
        rows_(std::move(rows)),
        read_only_(read_only),
        last_flush_(std::chrono::steady_clock::now()) {}
  // Whatever is unsaved is written on destruction; a failure there goes unreported.
  ~PlainFileIndex() override { (void)flush(); }

  std::optional<IndexRow> find(std::string_view path) override {
    const auto it = rows_.find(path);
    if (it == rows_.end()) return std::nullopt;
    return it->second;
  }

  void put(IndexRow row) override {
    std::string key = row.path;
    rows_.insert_or_assign(std::move(key), std::move(row));
    changed();
  }

  void move(std::string_view from, std::string_view to) override {
    // A path with no row leaves the map untouched and counts no change.
    auto node = rows_.extract(std::string(from));
    if (node.empty()) return;
    node.key() = std::string(to);
    node.mapped().path = std::string(to);
    // Any row already at `to` is erased first, because inserting a node whose key is taken would
    // leave the map unchanged and the moved row would be lost.
    rows_.erase(node.key());
    rows_.insert(std::move(node));
    changed();
  }

  void remove(std::string_view path) override {
    if (const auto it = rows_.find(path); it != rows_.end()) rows_.erase(it);
    // Counted even when no row was removed, so a flush may end up writing unchanged rows.
    changed();
  }

  void remove_under(std::string_view folder) override {
    // Every key starting with `folder` sorts at or after lower_bound and forms one run. under()
    // skips siblings such as "a-b", which sorts between "a" and "a/" because '-' comes before '/'.
    for (auto it = rows_.lower_bound(folder); it != rows_.end() && it->first.starts_with(folder);) {
      it = under(it->first, folder) ? rows_.erase(it) : std::next(it);
    }
    changed();
  }

  void mark_checked(std::string_view path, std::int64_t when) override {
    if (const auto it = rows_.find(path); it != rows_.end()) it->second.checked = when;
    changed();
  }

  std::vector<IndexRow> rows_under(std::string_view folder) override {
    std::vector<IndexRow> out;
    for (auto it = rows_.lower_bound(folder); it != rows_.end() && it->first.starts_with(folder); ++it) {
      if (under(it->first, folder)) out.push_back(it->second);
    }
    return out;
  }

  // The hash is not keyed, so every row is compared.
  std::vector<std::string> paths_with_hash(const platform::ContentHash& hash) override {
    std::vector<std::string> out;
    for (const auto& [path, row] : rows_) {
      if (row.hash == hash) out.push_back(path);
    }
    return out;
  }

  // The file's layout has no place to record it: searches walk.
  bool complete() override { return false; }

  bool has_rows_under(std::string_view folder) override {
    for (auto it = rows_.lower_bound(folder); it != rows_.end() && it->first.starts_with(folder); ++it) {
      if (under(it->first, folder)) return true;
    }
    return false;
  }

  void each_match(std::string_view folder, const FileQuery& query,
                  const std::function<void(std::string_view path)>& visit) override {
    for (auto it = rows_.lower_bound(folder); it != rows_.end() && it->first.starts_with(folder); ++it) {
      // Runs on one thread in path order, which is allowed by "no particular order".
      if (under(it->first, folder) && query_matches(query, folded_below_root(it->first))) visit(it->first);
    }
  }

  Status flush() override {
    // Reset even when nothing is written or the write fails, so the age trigger waits again from
    // now.
    last_flush_ = std::chrono::steady_clock::now();
    if (unsaved_ == 0) return {};
    if (read_only_) {
      // The changes stay in rows_ for this session but are no longer counted, so each batch
      // reports the refusal once.
      unsaved_ = 0;
      return fail(error_text(platform::SysError{EROFS}));
    }
    if (auto saved = platform::write_file_atomic(platform::path_of_text(path_), encode(rows_)); !saved)
      return worded(std::move(saved));
    unsaved_ = 0;
    return {};
  }

  [[nodiscard]] bool read_only() const override { return read_only_; }

 private:
  void changed() {
    ++unsaved_;
    if (unsaved_ >= kBatchRows || std::chrono::steady_clock::now() - last_flush_ >= kBatchAge) (void)flush();
  }

  std::string path_;
  Rows rows_;
  bool read_only_ = false;
  // The changes since the last successful save or the last dropped batch.
  std::size_t unsaved_ = 0;
  std::chrono::steady_clock::time_point last_flush_;
};

}  // namespace

// A prefix match, so the ".broken-" copies set aside beside the index also count as its files.
bool is_index_file_name(std::string_view name) { return name.starts_with(kIndexFileName); }

// Reads and checks the whole file, and never renames or creates anything. A damaged file fails
// here instead of being set aside.
Result<std::unique_ptr<ChecksumIndex>> open_checksum_index_to_read(const std::string& target_dir) {
  const std::string path = join_path(target_dir, kIndexFileName);
  auto bytes = platform::read_file(platform::path_of_text(path));
  if (!bytes) return fail("无法打开校验索引 " + path + ": " + error_text(bytes.error()));
  auto rows = decode(*bytes);
  if (!rows) return fail("无法打开校验索引 " + path + ": " + rows.error());
  // Opened read-only, so any change is dropped and flush() reports EROFS.
  return std::unique_ptr<ChecksumIndex>(std::make_unique<PlainFileIndex>(path, std::move(*rows), true));
}

Result<std::unique_ptr<ChecksumIndex>> open_checksum_index(const std::string& target_dir) {
  const std::string path = join_path(target_dir, kIndexFileName);
  Rows rows;
  bool read_only = false;
  auto probe = platform::probe_no_follow(path);
  // Only "not found" means there is no index yet; any other failure of the look leaves things as
  // they are and fails.
  if (!probe && !probe.error().not_found()) return fail(kIndexOpenFailed + path + ": " + error_text(probe.error()));
  if (probe) {
    // A link, folder or device at the name is no index: never read through.
    const bool regular = probe->st.type == platform::FileType::Regular;
    // Starts as a failure, so something that is not a regular file goes straight to being set
    // aside without ever being opened or read.
    Result<Rows> decoded = fail(std::string("not a regular file"));
    if (regular) {
      auto bytes = platform::read_file(platform::path_of_text(path));
      // A read fault says nothing about the file's content, so the file stays where it is and the
      // open fails.
      if (!bytes) return fail(kIndexOpenFailed + path + ": " + error_text(bytes.error()));
      decoded = decode(*bytes);
    }
    if (decoded) {
      rows = std::move(*decoded);
      read_only = !probe->writable;
    } else {
      // Never trusted, never lost: set aside for a person to look at.
      const std::string aside = path + ".broken-" + version_stamp(platform::now_wall());
      // If the rename fails, the whole open fails instead of a new index being saved over the old
      // file.
      if (auto moved = platform::rename_path(platform::path_of_text(path), platform::path_of_text(aside)); !moved) {
        return fail(kIndexBrokenUnmovable + path + ": " + error_text(moved.error()));
      }
    }
  }
  // The rows are empty when nothing was there or the file was set aside; the file itself is
  // written by the first flush that has changes.
  return std::unique_ptr<ChecksumIndex>(std::make_unique<PlainFileIndex>(path, std::move(rows), read_only));
}

}  // namespace vellum
