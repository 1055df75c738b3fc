#!/usr/bin/env bash
# Continuous backup over a 400,000-file / 20,000-folder tree (an unchanged
# backup): the watch's set-up time and memory, a targeted run of 10 changed
# files beside `rsync -a` over the same tree for the same change, the time
# from a save to its backup, and the idle CPU of the watch.
#
#   bench/continuous_bench.sh            400,000 files, 10 s of idle
#   bench/continuous_bench.sh --small    40,000 files, 10 s of idle
#   IDLE_SECONDS=600 bench/continuous_bench.sh   the 10-minute idle average
#
# Needs a build in build/ (scripts/build.sh) and fs.inotify.max_user_watches
# above the folder count.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=continuous_bench
source bench/common.sh

files=400000
folders=20000
[[ ${1:-} == --small ]] && files=40000 folders=2000
delay=${DELAY_SECONDS:-2}
idle=${IDLE_SECONDS:-10}

maker=build/bench/vellum_make_tree
helper=build/bench/vellum_continuous_watch
need_built "$maker" "$helper"
need_tools rsync

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "building $files files in $folders folders (twice) in $work ..."
"$maker" "$work" "$files" "$folders"

"$helper" "$work" "$delay" "$idle" | tee "$work/ours.txt"

# The same change for rsync: 10 files, one per folder, saved again.
mapfile -t changed < <(find "$work/src/Work" -type f | awk -F/ '!seen[$(NF-1)]++' | head -10)
for f in "${changed[@]}"; do printf 'changed for rsync, longer than before\n' >"$f"; done
start=$(date +%s%N)
rsync -a "$work/src/Work" "$work/backup/"
end=$(date +%s%N)
theirs=$(awk "BEGIN {printf \"%.1f\", ($end - $start) / 1e6}")
ours=$(awk '/^targeted run/ {print $(NF-1)}' "$work/ours.txt")
echo "rsync -a for the same change: $theirs ms (targeted run / rsync: $(awk "BEGIN {printf \"%.4f\", $ours / $theirs}"))"
