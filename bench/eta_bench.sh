#!/usr/bin/env bash
# How well a run tells its time left, in two parts.
#
# First a table of made-up runs (one big file, many small files, a mix in
# two orders, a stall, a disk that slows down) played through the program's
# estimator by build/bench/vellum_eta_table: the estimate at 10 %, 50 % and
# 90 % of the bytes against the real time left, and the largest rise between
# two values shown a second apart. It goes to bench/out/eta_table.md.
#
# Then a real run: backs up one large file (2 GiB by
# default) whose reads are held to a known rate by a cgroup I/O limit, with
# the page cache dropped first, and compares the time left the run reported
# once 10 % of the bytes were done with the time it then really took.
# Prints both and whether they agree within 25 %; the lines go to
# bench/out/eta.txt.
#
#   bash bench/eta_bench.sh [work-dir]      (default: /tmp/vellum-eta-bench)
#
# Needs root, a cgroup v1 blkio hierarchy (or cgroup v2 with the io
# controller) and a built program (build/vellum-backup, or VELLUM_EXE).
# MIB (file size) and RATE_MIB (read limit per second) can be set.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=eta_bench
source bench/common.sh
ROOT=$PWD
W=${1:-/tmp/vellum-eta-bench}
MIB=${MIB:-2048}
RATE_MIB=${RATE_MIB:-50}
EXE=${VELLUM_EXE:-build/vellum-backup}
OUT=$ROOT/bench/out
mkdir -p "$OUT" "$W/src/Big" "$W/dst"
W=$(cd "$W" && pwd)
need_built "$EXE"
TABLE=${VELLUM_ETA_TABLE:-build/bench/vellum_eta_table}
need_built "$TABLE"
# The table's exit status tells whether every row met its goal; the rows say which did not.
"$TABLE" | tee "$OUT/eta_table.md" || echo "eta_bench: some made-up runs miss the goal (see their rows)"
[[ $(id -u) == 0 ]] || { echo "eta_bench: needs root for the I/O limit" >&2; exit 1; }

# The limit applies to the disk that holds the source.
dev=$(stat -c '%d' "$W/src")
majmin="$((dev >> 8)):$((dev & 255))"
whole=$(lsblk -no PKNAME "/dev/block/$majmin" 2>/dev/null || true)
[[ -n $whole ]] && majmin=$(lsblk -dno MAJ:MIN "/dev/$whole" | tr -d ' ')
if [[ -d /sys/fs/cgroup/blkio ]]; then
  group=/sys/fs/cgroup/blkio/vellum-eta-bench
  mkdir -p "$group"
  echo "$majmin $((RATE_MIB * 1048576))" >"$group/blkio.throttle.read_bps_device"
elif grep -qw io /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
  group=/sys/fs/cgroup/vellum-eta-bench
  echo +io >/sys/fs/cgroup/cgroup.subtree_control
  mkdir -p "$group"
  echo "$majmin rbps=$((RATE_MIB * 1048576))" >"$group/io.max"
else
  echo "eta_bench: no cgroup I/O limit on this machine; nothing measured" >&2
  exit 0
fi

big="$W/src/Big/big.bin"
if [[ $(stat -c %s "$big" 2>/dev/null || echo 0) != $((MIB * 1048576)) ]]; then
  head -c "$((MIB * 1048576))" /dev/urandom >"$big"
fi
cp "$EXE" "$W/vellum-backup"
rm -rf "$W/data" "$W/dst"/*
task=$(printf '%s\n' '{"id":1,"cmd":"set_onboarding_done"}' \
  "{\"id\":2,\"cmd\":\"save_task\",\"args\":{\"task\":{\"id\":\"\",\"name\":\"Big\",\"source\":{\"type\":\"path\",\"path\":\"$W/src/Big\"},\"targetDir\":\"$W/dst\",\"mode\":\"incremental\",\"excludes\":[],\"schedule\":null,\"enabled\":true}}}" |
  "$W/vellum-backup" --stdio | sed -n 's/.*"id":2,"ok":{"id":"\([^"]*\)".*/\1/p')
[[ -n $task ]] || { echo "eta_bench: the task could not be saved" >&2; exit 1; }
sync
echo 1 >/proc/sys/vm/drop_caches

# Each line stamped with its arrival (ms), in the limited group.
echo "{\"id\":3,\"cmd\":\"run_tasks\",\"args\":{\"taskIds\":[\"$task\"],\"progress\":\"coalesced\"}}" |
  (echo "$BASHPID" >"$group/cgroup.procs"; exec "$W/vellum-backup" --stdio) |
  python3 -c '
import json, sys, time
start = time.monotonic()
seen = None
for line in sys.stdin:
    now = (time.monotonic() - start) * 1000
    msg = json.loads(line)
    p = msg.get("payload") or {}
    if msg.get("event") == "backup-progress" and seen is None and p.get("bytesTotal") and p.get("etaMs") is not None \
            and p["bytesDone"] * 10 >= p["bytesTotal"]:
        seen = (now, p["bytesDone"] * 100 / p["bytesTotal"], p["etaMs"])
    if msg.get("id") == 3:
        end = now
if seen is None:
    print("no time left was reported by 10 %"); sys.exit(1)
at, share, eta = seen
real = end - at
off = abs(eta - real) / real
verdict = "within" if off <= 0.25 else "NOT within"
print(f"at {share:.1f} % ({at / 1000:.1f} s): reported {eta / 1000:.1f} s left, took {real / 1000:.1f} s; "
      f"off by {off * 100:.0f} % ({verdict} 25 %)")
' | tee "$OUT/eta.txt"
rmdir "$group" 2>/dev/null || true
