#!/usr/bin/env bash
# The write cap (setting maxWriteMBps): one run of a task backing up one
# file of SIZE_MB megabytes (default 200) with the cap at CAP_MBPS (default
# 20), timed from the command line; the rate it reached must be within 15%
# of the cap. A run without the cap is timed too, to show the cap is what
# held the run back. 1 MB is 1,000,000 bytes, as for the setting.
#
#   bash bench/write_cap_bench.sh [work-dir]     (default: /tmp/vellum-write-cap-bench)
#
# Needs a build (scripts/build.sh). Result: bench/out/write-cap.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=write_cap_bench
source bench/common.sh
ROOT=$PWD
W=${1:-/tmp/vellum-write-cap-bench}
SIZE_MB=${SIZE_MB:-200}
CAP_MBPS=${CAP_MBPS:-20}
OUT=$ROOT/bench/out
mkdir -p "$OUT"

need_built build/vellum-backup
need_tools perl
W=$(work_dir "$W")
rm -rf "$W/app" "$W/dst" "$W/src"
mkdir -p "$W/app/data" "$W/src/Cap" "$W/dst"
# A private copy of the program: its data folder ("data" beside it) is this bench's.
cp build/vellum-backup "$W/app/"
exe=$W/app/vellum-backup
head -c $((SIZE_MB * 1000000)) /dev/urandom >"$W/src/Cap/big.bin"
"$exe" task add --name Cap --source "$W/src/Cap" --target "$W/dst" >/dev/null
# Reading back after the run is not writing: left out of the timing.
"$exe" settings scrubPercent 0 >/dev/null

# Seconds one run takes, with the file copied afresh.
timed_run() {
  rm -rf "$W/dst/Cap"
  sync
  perl -MTime::HiRes=time -e '
    open(my $out, ">&", \*STDOUT) or die; open(STDOUT, ">", "/dev/null") or die;
    my $t = time; system(@ARGV) == 0 or die "run failed\n"; my $s = time - $t;
    open(STDOUT, ">&", $out) or die; printf "%.3f\n", $s' "$exe" run Cap
}

"$exe" settings maxWriteMBps 0 >/dev/null
free_seconds=$(timed_run)
"$exe" settings maxWriteMBps "$CAP_MBPS" >/dev/null
capped_seconds=$(timed_run)

perl -e '
  my ($size, $cap, $free, $capped) = @ARGV;
  my $rate = $size / $capped;
  my $off = abs($rate - $cap) / $cap * 100;
  printf "write cap %d MB/s, %d MB: %.1f MB/s capped (%.1f%% off), %.1f MB/s without the cap\n",
    $cap, $size, $rate, $off, $size / $free;
  exit($off <= 15 ? 0 : 1);
' "$SIZE_MB" "$CAP_MBPS" "$free_seconds" "$capped_seconds" | tee "$OUT/write-cap.txt"
