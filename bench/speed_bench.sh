#!/usr/bin/env bash
# The headless speed rows in one go, on one tree of small files in many
# small folders (by default 100,000 files in 5,000 folders, as
# bench/plan_bench.sh builds it):
#
#   first    first backup by a fresh `vellum-backup --stdio` (output to
#            /dev/null) against `cp -a` and `rsync -a`
#   read     the same, its output read line by line and parsed by a client
#            (bench/read_lines.py), with one progress event per item and
#            with "progress": "coalesced"
#   inc      an incremental run after 1% of the files changed, against
#            `rsync -a`
#   plan     the plan of the unchanged tree, against
#            `rsync -a --delete --dry-run`
#
# with the yardsticks a goal out of reach is measured against: `cp -a` for
# the copies and a bare getdents64 + fstatat walk of both trees
# (build/bench/vellum_walk_tree) for the plan. Every case runs in rounds,
# each command once per round in a rotating order, each after `sync`
# (bench/pairs.pl); ratios are the medians of the per-round ratios.
#
#   bash bench/speed_bench.sh [work-dir]     (default: /tmp/vellum-speed-bench)
#
# FILES, FOLDERS and RUNS (rounds per case; the plan gets twice as many)
# make a smaller trial: FILES=5000 FOLDERS=250 RUNS=2 bash bench/speed_bench.sh
# Needs a build (scripts/build.sh), rsync, perl with JSON::PP, python3.
# Results: bench/out/speed-*.json and the summary in bench/out/speed-ratios.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=speed_bench
source bench/common.sh
ROOT=$PWD
W=${1:-/tmp/vellum-speed-bench}
FILES=${FILES:-100000}
FOLDERS=${FOLDERS:-5000}
RUNS=${RUNS:-5}
OUT=$ROOT/bench/out
# The system python: a version-manager shim would add its own start-up to
# every timed run.
PY=${PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}
mkdir -p "$OUT"

need_built build/vellum-backup build/bench/vellum_make_tree build/bench/vellum_walk_tree
need_tools rsync perl "$PY"
W=$(work_dir "$W")
stamp="$W/tree/.made-$FILES-$FOLDERS"
if [[ ! -e $stamp ]]; then
  echo "speed_bench: making $FILES files in $FOLDERS folders (twice) in $W/tree" >&2
  rm -rf "$W/tree"
  mkdir -p "$W/tree"
  build/bench/vellum_make_tree "$W/tree" "$FILES" "$FOLDERS"
  touch "$stamp"
fi
SRC=$W/tree/src/Work

# A private copy of the program, so its data folder (beside it) is ours.
mkdir -p "$W/app/data"
cp build/vellum-backup "$W/app/vellum-backup"
cp build/bench/vellum_walk_tree "$W/app/walk_tree"
EXE=$W/app/vellum-backup
task() {  # id, source, target, mode
  printf '{"id":"%s","name":"%s","source":{"type":"path","path":"%s"},"targetDir":"%s","mode":"%s","excludes":[],"schedule":null,"enabled":true,"lastRunAt":null,"lastResult":null}' \
    "$1" "$1" "$2" "$3" "$4"
}
cat >"$W/app/data/config.json" <<JSON
{"settings":{"globalExcludes":[],"previewBeforeBackup":false,"startWithWindows":false,"mirrorWarningAccepted":true,"onboardingDone":true},
 "tasks":[$(task first "$SRC" "$W/out/vellum" incremental),$(task inc "$SRC" "$W/out/inc-vellum" incremental)]}
JSON
request() {  # task id, extra members
  printf '{"id":1,"cmd":"run_tasks","args":{"taskIds":["%s"]%s}}\n' "$1" "${2:-}" >"$W/app/run-$1$3.jsonl"
  echo "$W/app/run-$1$3.jsonl"
}
first_req=$(request first "" "")
coalesced_req=$(request first ',"progress":"coalesced"' -coalesced)
inc_req=$(request inc "" "")
printf '{"id":1,"cmd":"preview_task_object","args":{"task":{"id":"plan","name":"plan","source":{"type":"path","path":"%s"},"targetDir":"%s/tree/backup","mode":"mirror","excludes":["*.never"],"enabled":true}}}\n' \
  "$SRC" "$W" >"$W/app/plan.jsonl"

fresh() { echo "rm -rf $W/out/$1 $W/app/data/logs && mkdir -p $W/out/$1 && sync"; }
summary=$OUT/speed-ratios.txt
: >"$summary"
report() { perl bench/ratios.pl "$@" | tee -a "$summary"; }

echo "== first backup of $FILES files in $FOLDERS folders" >&2
perl bench/pairs.pl "$RUNS" "$OUT/speed-first.json" \
  vellum "$(fresh vellum)" "$EXE --stdio <$first_req >/dev/null" \
  vellum-read-every "$(fresh vellum)" "$EXE --stdio <$first_req | $PY bench/read_lines.py" \
  vellum-read-coalesced "$(fresh vellum)" "$EXE --stdio <$coalesced_req | $PY bench/read_lines.py" \
  "cp -a" "$(fresh cp)" "cp -a $SRC $W/out/cp/" \
  "rsync -a" "$(fresh rsync)" "rsync -a $SRC $W/out/rsync/"
report "$OUT/speed-first.json" "first backup" vellum "cp -a" vellum "rsync -a" \
  vellum-read-every "cp -a" vellum-read-coalesced "cp -a" "rsync -a" "cp -a"
rm -rf "$W/out/vellum" "$W/out/cp" "$W/out/rsync"

# Before each incremental run both backups equal the source; then 1% of
# the files, spread over the tree, get new content (a new size and time).
changed=$((FILES / 100))
cat >"$W/change.pl" <<'PERL'
use File::Find;
my ($dir, $count, $total) = @ARGV;
my @files;
find({ wanted => sub { push @files, $File::Find::name if -f $_ }, no_chdir => 1 }, $dir);
@files = sort @files;
my $step = int(@files / $count) || 1;
my $salt = time() . $$;
for (my $i = 0, my $done = 0; $i < @files && $done < $count; $i += $step, $done++) {
  open(my $fh, ">>", $files[$i]) or die "$files[$i]: $!";
  print $fh "changed $salt\n";
  close($fh);
}
PERL
settle() { echo "mkdir -p $W/out/$1 && rsync -a --delete $SRC/ $W/out/$1/Work/ && perl $W/change.pl $SRC $changed && rm -rf $W/app/data/logs && sync"; }
echo "== incremental run after $changed of $FILES files changed" >&2
perl bench/pairs.pl "$((RUNS + 2))" "$OUT/speed-inc.json" \
  vellum "$(settle inc-vellum)" "$EXE --stdio <$inc_req >/dev/null" \
  "rsync -a" "$(settle inc-rsync)" "rsync -a $SRC $W/out/inc-rsync/"
report "$OUT/speed-inc.json" "1% incremental" vellum "rsync -a"
rm -rf "$W/out/inc-vellum" "$W/out/inc-rsync"

# The plan compares the source with its twin, which the incremental case
# moved apart: make them equal again (same sizes and times) first.
rsync -a --delete "$SRC/" "$W/tree/backup/Work/"
sync
answer=$("$EXE" --stdio <"$W/app/plan.jsonl")
grep -q '"items":\[\],"createCount":0,"updateCount":0,"deleteCount":0' <<<"$answer" ||
  { echo "speed_bench: expected an empty plan, got: ${answer:0:300}" >&2; exit 1; }
echo "== plan of the unchanged tree" >&2
# Warm: every command reads the same two trees, which stay in the cache.
"$W/app/walk_tree" "$SRC" "$W/tree/backup/Work" >/dev/null
perl bench/pairs.pl "$((RUNS * 2))" "$OUT/speed-plan.json" \
  vellum true "$EXE --stdio <$W/app/plan.jsonl >/dev/null" \
  "rsync --dry-run" true "rsync -a --delete --dry-run $SRC $W/tree/backup/ >/dev/null" \
  "getdents walk" true "$W/app/walk_tree $SRC $W/tree/backup/Work >/dev/null"
report "$OUT/speed-plan.json" "plan, unchanged" vellum "rsync --dry-run" "getdents walk" "rsync --dry-run" \
  vellum "getdents walk"
echo "speed_bench: summary in $summary" >&2
