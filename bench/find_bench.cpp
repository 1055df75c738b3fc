// The search of find_files over a large checksum index: makes an index of
// N rows (the backup's files and four kept versions of a fifth of them,
// some names in Chinese) once, then times substring and glob queries cold
// (the index file dropped from the page cache) and warm, the time to the
// first 50 matches, and the process's memory around a query.
//
//   build/bench/vellum_find_bench [work-dir] [rows]   (default /tmp/vellum-find-bench, 1000000)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/verify/checksum_index.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

// Drops the index's pages from the cache, as after a reboot or a disk plugged in.
void drop_cache(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const int fd = ::open(e.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

std::string row_path(std::size_t i, std::size_t rows) {
  char name[128];
  // One name in a thousand is a quote, in Chinese; the rest spread over folders.
  if (i % 1000 == 7) {
    std::snprintf(name, sizeof name, "项目/%03zu/报价单-%zu.docx", i / 1000 % 500, i);
  } else {
    static const char* const kExt[] = {".txt", ".jpg", ".docx", ".pdf", ".xlsx"};
    std::snprintf(name, sizeof name, "Folder%03zu/Sub%02zu/File_%07zu%s", i / 2000 % 500, i / 100 % 20, i, kExt[i % 5]);
  }
  const std::size_t current = rows * 5 / 9;  // 4 versions of a fifth of the files come on top
  if (i < current) return std::string("Docs/") + name;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, ".vellum-versions/Docs/2026120%zu_101500/", (i - current) % 4 + 1);
  return stamp + row_path((i - current) / 4 * 5 % current, rows).substr(5);
}

void make_index(const fs::path& target, std::size_t rows) {
  const fs::path done = target / (".made-" + std::to_string(rows));
  if (fs::exists(done)) return;
  fs::remove_all(target);
  fs::create_directories(target);
  auto index = vellum::open_checksum_index(target.string());
  if (!index) {
    std::fprintf(stderr, "find_bench: %s\n", index.error().c_str());
    std::exit(1);
  }
  const auto started = Clock::now();
  for (std::size_t i = 0; i < rows; ++i) {
    vellum::IndexRow row;
    row.path = row_path(i, rows);
    row.size = i * 37 % 100000;
    row.modified = {1700000000 + static_cast<std::int64_t>(i), 0};
    row.hash.bytes[0] = static_cast<std::uint8_t>(i);
    (*index)->put(std::move(row));
  }
  if (auto st = (*index)->flush(); !st) {
    std::fprintf(stderr, "find_bench: %s\n", st.error().c_str());
    std::exit(1);
  }
  index->reset();
  std::fprintf(stderr, "find_bench: made an index of %zu rows in %.1f s\n", rows,
               std::chrono::duration<double>(Clock::now() - started).count());
  std::ofstream(done.string()) << rows << "\n";
}

struct Timing {
  double all_ms = 0;
  double first50_ms = 0;
  std::size_t matches = 0;
};

Timing run_query(const fs::path& target, const std::string& text) {
  const auto started = Clock::now();
  // Opened for each query, as find_files does.
  auto index = vellum::open_checksum_index_to_read(target.string());
  const vellum::FileQuery query = vellum::make_file_query(text);
  Timing t;
  const auto visit = [&](std::string_view) {
    if (++t.matches == 50) t.first50_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  };
  (*index)->each_match("Docs", query, visit);
  (*index)->each_match(".vellum-versions/Docs", query, visit);
  t.all_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (t.matches < 50) t.first50_ms = t.all_ms;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/vellum-find-bench");
  const std::size_t rows = argc > 2 ? std::stoul(argv[2]) : 1000000;
  const fs::path target = work / "target";
  make_index(target, rows);

  std::printf("| query | kind | matches | cold ms | warm ms (median of 5) | first 50 warm ms | RSS growth KiB |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const std::string text : {"报价单", "file_00012", "*.docx", "报价单-*7.docx", "[fg]older0?9"}) {
    drop_cache(target);
    const long rss_before = status_kib("VmRSS:");
    const Timing cold = run_query(target, text);
    const long rss_after = status_kib("VmRSS:");
    std::vector<Timing> warm;
    for (int i = 0; i < 5; ++i) warm.push_back(run_query(target, text));
    std::sort(warm.begin(), warm.end(), [](const Timing& a, const Timing& b) { return a.all_ms < b.all_ms; });
    std::printf("| `%s` | %s | %zu | %.0f | %.0f | %.1f | %ld |\n", text.c_str(),
                vellum::make_file_query(text).glob ? "glob" : "substring", cold.matches, cold.all_ms, warm[2].all_ms,
                warm[2].first50_ms, rss_after - rss_before);
  }
  std::printf("\nindex file: %.0f MiB for %zu rows; peak RSS of the process %ld KiB\n",
              static_cast<double>(fs::file_size(target / vellum::kIndexFileName)) / (1 << 20), rows,
              status_kib("VmHWM:"));
  return 0;
}
