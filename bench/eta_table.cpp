// How well the time left holds up over kinds of runs, without a disk: each
// run is a made-up job (files with a cost of their own and bytes at a
// speed that may change or stop), played through the program's estimator
// as a run reports it. For each run the table gives the estimate once 10 %,
// 50 % and 90 % of the bytes are done against the real time left then, and
// the largest rise between two values shown a second apart (while more
// than 10 s were left: at the very end a second more is a large share).
//
//   build/bench/vellum_eta_table
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "backup/progress/progress_estimate.h"

namespace {

using vellum::ProgressCounts;
using vellum::ProgressEstimator;

struct File {
  std::uint64_t bytes;
};

// The disk: every file costs `file_ms`, bytes go at `mb_per_s`, which drops
// to `slow_mb_per_s` once `slow_after` bytes are written; nothing moves
// for `stall_ms` once `stall_at` bytes are written.
struct Disk {
  double file_ms = 0.5;
  double mb_per_s = 150;
  std::uint64_t slow_after = UINT64_MAX;
  double slow_mb_per_s = 150;
  std::uint64_t stall_at = UINT64_MAX;
  double stall_ms = 0;
};

struct Row {
  std::string name;
  std::vector<File> files;
  Disk disk;
};

struct Sample {
  double at_ms;
  ProgressCounts counts;
};

// The job's counts every 50 ms of its run, as a run reports them.
std::vector<Sample> play(const Row& row, std::uint64_t bytes_total) {
  std::vector<Sample> out;
  constexpr double kStep = 50;
  double t = 0;
  double next_sample = kStep;
  std::uint64_t bytes = 0;
  std::uint64_t items = 0;
  bool stalled = false;
  const auto sample_until = [&](double until) {
    while (next_sample <= until) {
      out.push_back({next_sample, {bytes, bytes_total, items, row.files.size()}});
      next_sample += kStep;
    }
  };
  for (const File& f : row.files) {
    t += row.disk.file_ms;
    sample_until(t);
    std::uint64_t left = f.bytes;
    while (left > 0) {
      if (!stalled && bytes >= row.disk.stall_at) {
        stalled = true;
        t += row.disk.stall_ms;
        sample_until(t);
      }
      const double rate = (bytes >= row.disk.slow_after ? row.disk.slow_mb_per_s : row.disk.mb_per_s) * 1e6 / 1000;
      const std::uint64_t chunk = std::min<std::uint64_t>(left, 1 << 20);
      const double end = t + static_cast<double>(chunk) / rate;
      // Bytes count as they are written, within a chunk too.
      while (next_sample <= end) {
        const auto part = static_cast<std::uint64_t>((next_sample - t) * rate);
        out.push_back({next_sample, {bytes + part, bytes_total, items, row.files.size()}});
        next_sample += kStep;
      }
      t = end;
      bytes += chunk;
      left -= chunk;
    }
    ++items;
  }
  out.push_back({t, {bytes, bytes_total, items, row.files.size()}});
  return out;
}

std::vector<File> many(std::size_t n, std::uint64_t bytes) { return std::vector<File>(n, File{bytes}); }

std::vector<File> a_home_folder() {
  std::mt19937_64 rng(7);
  std::vector<File> files;
  for (int i = 0; i < 20000; ++i) {
    const auto pick = rng() % 1000;
    std::uint64_t size = 4096 + rng() % 60000;  // most files are small
    if (pick >= 800) size = 1000000 + rng() % 9000000;
    if (pick >= 995) size = 100000000 + rng() % 700000000;
    files.push_back({size});
  }
  return files;
}

// The same kinds of files, folder by folder: documents, then photos, then
// videos, so the first tenth of the run has seen no big file at all.
std::vector<File> folders_in_turn() {
  auto files = a_home_folder();
  std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) {
    const auto kind = [](const File& f) { return f.bytes < 1000000 ? 0 : f.bytes < 100000000 ? 1 : 2; };
    return kind(a) < kind(b);
  });
  return files;
}

}  // namespace

int main() {
  std::vector<Row> rows;
  rows.push_back({"one big file (4 GB)", many(1, 4000000000), {}});
  rows.push_back({"many small files (50,000 of 8 KB)", many(50000, 8192), {.file_ms = 2}});
  rows.push_back({"a mix (20,000 files of 4 KB to 800 MB)", a_home_folder(), {.file_ms = 1}});
  rows.push_back({"the same, folder by folder: documents, photos, videos", folders_in_turn(), {.file_ms = 1}});
  rows.push_back({"a stall of 8 s at 45 % (6 GB)", many(60, 100000000), {.stall_at = 2700000000, .stall_ms = 8000}});
  rows.push_back({"the disk slows from 200 to 120 MB/s after 2 GB (8 GB)",
                  many(800, 10000000),
                  {.mb_per_s = 200, .slow_after = 2000000000, .slow_mb_per_s = 120}});

  std::printf("| run | length | at 10 %% | at 50 %% | at 90 %% | largest rise a second | verdict |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  bool all_within = true;
  for (const Row& row : rows) {
    std::uint64_t total = 0;
    for (const File& f : row.files) total += f.bytes;
    const auto samples = play(row, total);
    const double end = samples.back().at_ms;
    constexpr std::int64_t kStart = 1000000;
    ProgressEstimator estimator(kStart);
    estimator.begin(kStart, {0, total, 0, row.files.size()});
    std::string cells[3];
    const double marks[3] = {0.10, 0.50, 0.90};
    int next_mark = 0;
    bool within = true;
    double worst_rise = 0;
    double last_shown = -1;  // none shown a second ago
    double next_shown = 1000;
    for (const Sample& s : samples) {
      const auto timing = estimator.update(kStart + static_cast<std::int64_t>(s.at_ms), s.counts);
      const double share = static_cast<double>(s.counts.bytes_done) / static_cast<double>(total);
      const double real = end - s.at_ms;
      while (next_mark < 3 && share >= marks[next_mark]) {
        char cell[96];
        if (timing.eta_ms) {
          const double eta = static_cast<double>(*timing.eta_ms);
          const double off = (eta - real) / real * 100;
          within = within && off <= 25 && off >= -25;
          std::snprintf(cell, sizeof cell, "%.1f s for %.1f s (%+.0f %%)", eta / 1000, real / 1000, off);
        } else {
          within = false;
          std::snprintf(cell, sizeof cell, "none for %.1f s", real / 1000);
        }
        cells[next_mark++] = cell;
      }
      if (s.at_ms >= next_shown) {
        next_shown += 1000;
        if (timing.eta_ms) {
          const double eta = static_cast<double>(*timing.eta_ms);
          if (last_shown > 10000) worst_rise = std::max(worst_rise, eta / last_shown - 1);
          last_shown = eta;
        } else {
          last_shown = -1;
        }
      }
    }
    within = within && worst_rise <= 0.5;
    all_within = all_within && within;
    std::printf("| %s | %.1f s | %s | %s | %s | %+.0f %% | %s |\n", row.name.c_str(), end / 1000, cells[0].c_str(),
                cells[1].c_str(), cells[2].c_str(), worst_rise * 100,
                within ? "within 25 %, no rise over 50 %" : "MISSES");
  }
  return all_within ? 0 : 1;
}
