#!/usr/bin/env bash
# The search of find_files over an index of a million rows (build/bench/vellum_find_bench),
# then, for reference, `find -iname` and a locate-style `grep -i` over a list of the
# same paths, and `find -iname` over a real tree of the backup's first TREE files.
# Results go to bench/out/find_bench.md.
#
#   bash bench/find_bench.sh [work-dir]      (default: /tmp/vellum-find-bench)
#
# ROWS (default 1000000) and TREE (default 100000) can be set for a smaller trial.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=find_bench
source bench/common.sh
W=${1:-/tmp/vellum-find-bench}
ROWS=${ROWS:-1000000}
TREE=${TREE:-100000}
EXE=build/bench/vellum_find_bench
OUT=bench/out
mkdir -p "$OUT"
need_built "$EXE"
need_tools find grep sqlite3 python3
W=$(work_dir "$W")

{
  echo "## find_files over an index of $ROWS rows"
  echo
  "$EXE" "$W" "$ROWS"
  echo
  # The same paths as a plain list, scanned whole as locate does.
  sqlite3 "$W/target/.vellum-index.sqlite" "SELECT CAST(path AS TEXT) FROM files" >"$W/paths.txt"
  t0=$(date +%s%N)
  n=$(grep -ic '报价单' "$W/paths.txt" || true)
  t1=$(date +%s%N)
  echo "locate-style \`grep -ic 报价单\` over the list of $ROWS paths: $n lines in $(((t1 - t0) / 1000000)) ms (warm)"
  if [[ ! -e $W/tree/.made-$TREE ]]; then
    rm -rf "$W/tree"
    head -n "$TREE" "$W/paths.txt" | python3 -c '
import os, sys
root = sys.argv[1]
for line in sys.stdin:
    p = os.path.join(root, line.rstrip("\n"))
    os.makedirs(os.path.dirname(p), exist_ok=True)
    open(p, "w").close()
open(os.path.join(root, ".made-" + sys.argv[2]), "w").close()
' "$W/tree" "$TREE"
  fi
  find "$W/tree" -iname '*file_0001*' >/dev/null
  t0=$(date +%s%N)
  n=$(find "$W/tree" -iname '*file_0001*' | wc -l)
  t1=$(date +%s%N)
  echo
  echo "\`find -iname '*file_0001*'\` over a real tree of $TREE of those files: $n found in $(((t1 - t0) / 1000000)) ms (warm)"
} | tee "$OUT/find_bench.md"
