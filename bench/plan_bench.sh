#!/usr/bin/env bash
# Plans an unchanged backup through the real program and compares it with
# rsync's dry run over the same two trees: wall time with hyperfine (100,000
# files in 5,000 folders) and peak memory with /usr/bin/time -v.
#
#   bench/plan_bench.sh            the 100,000-file tree: time and memory
#   bench/plan_bench.sh --large    also the 1,000,000-file tree: memory only
#
# Needs a build in build/ (scripts/build.sh). Trees live in a temporary
# folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=plan_bench
source bench/common.sh

large=0
[[ ${1:-} == --large ]] && large=1

exe=build/vellum-backup
maker=build/bench/vellum_make_tree
need_built "$exe" "$maker"
need_tools hyperfine rsync /usr/bin/time

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A private copy of the program: its data folder is then "data" beside it.
mkdir -p "$work/bin"
cp "$exe" "$work/bin/vellum-backup"

# Writes the one-line request that previews an unchanged mirror task.
request_for() {
  local tree=$1
  printf '{"id":1,"cmd":"preview_task_object","args":{"task":{"id":"bench","name":"bench","source":{"type":"path","path":"%s/src/Work"},"targetDir":"%s/backup","mode":"mirror","excludes":["*.never"],"enabled":true}}}\n' \
    "$tree" "$tree" >"$tree/request.jsonl"
}

# The plan must be empty, or the comparison would be meaningless.
check_unchanged() {
  local tree=$1 answer
  answer=$("$work/bin/vellum-backup" --stdio <"$tree/request.jsonl")
  if ! grep -q '"items":\[\],"createCount":0,"updateCount":0,"deleteCount":0' <<<"$answer"; then
    echo "plan_bench: expected an empty plan, got: ${answer:0:300}" >&2
    exit 1
  fi
}

peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }

measure_memory() {
  local tree=$1 ours theirs
  ours=$(peak_kib sh -c "\"$work/bin/vellum-backup\" --stdio <\"$tree/request.jsonl\"")
  theirs=$(peak_kib rsync -a --delete --dry-run "$tree/src/Work" "$tree/backup/")
  echo "peak memory: vellum-backup ${ours} KiB, rsync ${theirs} KiB (ratio $(awk "BEGIN {printf \"%.2f\", $ours / $theirs}"))"
}

build_tree() {
  local tree=$1 files=$2 folders=$3
  mkdir -p "$tree"
  echo "building $files files in $folders folders (twice) in $tree ..."
  "$maker" "$tree" "$files" "$folders"
  request_for "$tree"
  check_unchanged "$tree"
}

tree="$work/t100k"
build_tree "$tree" 100000 5000
hyperfine --warmup 2 --runs 10 --export-csv "$work/hyperfine.csv" \
  -n vellum-backup "\"$work/bin/vellum-backup\" --stdio <\"$tree/request.jsonl\"" \
  -n rsync "rsync -a --delete --dry-run \"$tree/src/Work\" \"$tree/backup/\""
awk -F, '$1 == "vellum-backup" {ours = $2} $1 == "rsync" {theirs = $2}
  END {printf "mean wall time: vellum-backup %.3f s, rsync %.3f s (ratio %.2f)\n", ours, theirs, ours / theirs}' "$work/hyperfine.csv"
measure_memory "$tree"
rm -rf "$tree"

if ((large)); then
  tree="$work/t1m"
  build_tree "$tree" 1000000 50000
  measure_memory "$tree"
fi
