#!/usr/bin/env bash
# Every row of the speed table in one run: the headless rows
# (bench/speed_bench.sh) and then the window rows (bench/window_bench.sh),
# one after the other so that neither disturbs the other's timings. Prints
# both summaries and keeps them together in bench/out/speed-table.txt.
#
#   bash bench/speed_table.sh
#
# The settings of the two scripts (FILES, FOLDERS, RUNS, STARTS) pass
# through; the table in docs/benchmarks.md was made with RUNS=3.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=bench/out
mkdir -p "$OUT"
started=$(date -u +%FT%TZ)
bash bench/speed_bench.sh
bash bench/window_bench.sh
{
  echo "speed table, started $started on $(nproc) cores, load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "headless (bench/speed_bench.sh):"
  cat "$OUT/speed-ratios.txt"
  echo
  echo "window (bench/window_bench.sh):"
  cat "$OUT/window-summary.txt"
} | tee "$OUT/speed-table.txt"
