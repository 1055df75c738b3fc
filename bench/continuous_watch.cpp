// Measures continuous backup over a tree made by vellum_make_tree (an
// unchanged backup of <root>/src/Work in <root>/backup): setting the watch
// up, a targeted run of 10 changed files, the time from a save to the end
// of the run that backs it up, and the CPU the watch costs while idle.
//
//   vellum_continuous_watch ROOT DELAY_SECONDS IDLE_SECONDS
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/continuous/change_collector.h"
#include "backup/continuous/targeted_plan.h"
#include "platform/clock.h"
#include "platform/tree_watch.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system clock during the benchmark cannot skew any of
// the times it prints.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Reads the second field of /proc/self/statm, which counts resident pages, and turns it into KiB.
// For example, 3000 pages of 4096 bytes give 3000 * 4 = 12000 KiB. If the file cannot be read, the
// result is 0.
long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Adds user and system CPU time in seconds. The microsecond parts are summed before dividing, so a
// sum above one second is still counted.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The first n files of the source, one per folder, as paths below it.
std::vector<std::string> some_files(const fs::path& source, std::size_t n) {
  std::vector<std::string> out;
  // A file is kept only if no earlier pick lies in its folder, so the picks land in up to n
  // different folders. The order follows the directory iterator, and the result holds fewer than n
  // paths when fewer folders hold files.
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), source).string();
    const std::string folder = fs::path(rel).parent_path().string();
    bool seen = false;
    for (const auto& o : out) seen = seen || fs::path(o).parent_path().string() == folder;
    if (seen) continue;
    out.push_back(rel);
    if (out.size() == n) break;
  }
  return out;
}

void save(const fs::path& file, const std::string& text) {
  // Truncating sets the file's size to the length of the text. The second save writes 31 bytes
  // after the first save's 28, and the size check after the measured run relies on that
  // difference.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROOT DELAY_SECONDS IDLE_SECONDS\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  // atoi gives 0 for text that is not a number, which would make the quiet period zero.
  const int delay = std::atoi(argv[2]);
  const int idle = std::atoi(argv[3]);
  const fs::path source = root / "src" / "Work";
  vellum::BackupTask task;
  task.id = "bench";
  task.name = "bench";
  task.source = vellum::SourceSpec::from_path(source.string());
  task.target_dir = (root / "backup").string();
  const vellum::RunSettings settings{.keep_versions = true, .scrub_percent = 0};
  vellum::NullRunObserver none;

  // Taken before the watch opens, so the growth printed afterwards is charged to the watch state.
  const long rss_before = rss_kib();
  auto started = Clock::now();
  auto watch = vellum::platform::TreeWatch::open(source.string());
  if (!watch) {
    std::fprintf(stderr, "cannot watch %s: %s\n", source.c_str(), watch.error().text().c_str());
    return 1;
  }
  const double setup = seconds_since(started);
  // The first read takes the events left by the set-up. Any kind other than Changed is taken to
  // mean the tree is only partly watched, and the program stops rather than measure that.
  for (const auto& e : watch->read(0)) {
    if (e.kind != vellum::platform::TreeEvent::Kind::Changed) {
      std::fprintf(stderr, "watching %s is not complete (the system's watch limit?)\n", source.c_str());
      return 1;
    }
  }
  std::printf("watch set-up: %zu folders in %.3f s, %.1f MiB for the watch state\n", watch->folder_count(), setup,
              static_cast<double>(rss_kib() - rss_before) / 1024.0);

  const auto changed = some_files(source, 10);
  for (const auto& rel : changed) save(source / rel, "changed for the targeted run");
  started = Clock::now();
  const auto summary = vellum::execute_targeted_task(task, {}, changed, nullptr, none, settings);
  const double targeted = seconds_since(started);
  // The run must update exactly the files saved before it; otherwise the time would belong to a
  // different job.
  if (!summary.success || summary.updated != changed.size()) {
    std::fprintf(stderr, "the targeted run did not update the %zu files\n", changed.size());
    return 1;
  }
  std::printf("targeted run of %zu changed files: %.1f ms\n", changed.size(), targeted * 1000.0);
  (void)watch->read(0);

  // The targeted run's own events were drained just before this point, so the collector sees only
  // the next save. Multiplying by 1000LL keeps the quiet period in 64 bits.
  vellum::ChangeCollector collector({.quiet_ms = delay * 1000LL}, {});
  const std::string saved_rel = changed.front();
  save(source / saved_rel, "saved once more, to be measured");
  started = Clock::now();
  // Waits up to 50 ms per read and stamps each event with the monotonic clock. The loop ends when
  // the collector is due, or gives up after the delay plus 30 s (32 s for a delay of 2).
  for (;;) {
    for (const auto& e : watch->read(50)) collector.add(e, vellum::platform::monotonic_ms());
    if (collector.due(vellum::platform::monotonic_ms())) break;
    if (seconds_since(started) > delay + 30.0) {
      std::fprintf(stderr, "the save was not seen\n");
      return 1;
    }
  }
  const auto batch = collector.take();
  const auto run = vellum::execute_targeted_task(task, {}, batch.paths, nullptr, none, settings);
  // The latency covers the quiet delay and the run, which is why the goal printed is the delay
  // plus 1 s.
  const double latency = seconds_since(started);
  if (!run.success || fs::file_size(root / "backup" / "Work" / saved_rel) != fs::file_size(source / saved_rel)) {
    std::fprintf(stderr, "the saved file did not reach the backup\n");
    return 1;
  }
  std::printf("from a save to its backup: %.3f s (delay %d s; goal %d s)\n", latency, delay, delay + 1);

  const double cpu_before = cpu_seconds();
  started = Clock::now();
  while (seconds_since(started) < idle) (void)watch->read(500);
  const double cpu = cpu_seconds() - cpu_before;
  // The CPU share is CPU seconds over wall seconds. For example, 0.06 s of CPU over 60 s prints
  // 0.100 %.
  std::printf("idle CPU over %d s: %.3f %%\n", idle, 100.0 * cpu / seconds_since(started));
  return 0;
}
