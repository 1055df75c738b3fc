#!/usr/bin/env bash
# Times a restore of a whole backup of 100,000 small files into an empty
# folder (vellum-backup --stdio answering one `restore`) against `cp -a` of
# the same tree, on the same disk. Results go to bench/out/ as Markdown and
# JSON, the ratios to bench/out/restore-ratios.txt.
#
#   bash bench/restore_bench.sh [work-dir]      (default: /tmp/vellum-restore-bench)
#
# Needs a built program (build/vellum-backup, or VELLUM_EXE), hyperfine and
# perl. FILES and RUNS can be set in the environment for a smaller trial.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=restore_bench
source bench/common.sh
ROOT=$PWD
W=${1:-/tmp/vellum-restore-bench}
FILES=${FILES:-100000}
RUNS=${RUNS:-5}
EXE=${VELLUM_EXE:-build/vellum-backup}
OUT=$ROOT/bench/out
mkdir -p "$OUT"

need_built "$EXE"
need_tools hyperfine perl
W=$(work_dir "$W")

# The backup of a source folder "Small" that is gone: <target>/Small, made
# once and kept between invocations with the same size.
stamp="$W/target/.made-$FILES"
if [[ ! -e $stamp ]]; then
  echo "restore_bench: making a backup of $FILES small files in $W/target/Small" >&2
  rm -rf "$W/target"
  mkdir -p "$W/target/Small"
  perl bench/small_files.pl "$W/target/Small" "$FILES"
  touch "$stamp"
fi

mkdir -p "$W/app/data"
cp "$EXE" "$W/app/vellum-backup"
cat >"$W/app/data/config.json" <<JSON
{"settings":$BENCH_SETTINGS,
 "tasks":[$(task_json small "$W/gone/Small" "$W/target")]}
JSON
restore="printf '{\"id\":1,\"cmd\":\"restore\",\"args\":{\"taskId\":\"small\",\"version\":null,\"paths\":[\"\"],\"destination\":\"$W/out/vellum\"}}\\n' | $W/app/vellum-backup --stdio >/dev/null"
fresh() { echo "rm -rf $W/out/$1 && mkdir -p $W/out/$1 && rm -rf $W/app/data/logs && sync"; }

# One restore first, to check it brings back every file.
eval "$(fresh vellum)"
eval "$restore"
got=$(find "$W/out/vellum" -type f | wc -l)
[[ $got -eq $FILES ]] || { echo "restore_bench: the restore brought back $got of $FILES files" >&2; exit 1; }

echo "== restore of $FILES small files into an empty folder" >&2
hyperfine --runs "$RUNS" --export-markdown "$OUT/restore-small.md" --export-json "$OUT/restore-small.json" \
  --prepare "$(fresh vellum)" -n vellum "$restore" \
  --prepare "$(fresh cp)" -n "cp -a" "cp -a $W/target/Small $W/out/cp/"

perl -MJSON::PP -e '
  open(my $fh, "<", $ARGV[0]) or die; local $/; my $r = decode_json(<$fh>);
  for my $stat ("mean", "median") {
    my %m = map { $_->{command} => $_->{$stat} } @{$r->{results}};
    printf("restore %-6s vellum %.3f s, cp -a %.3f s (vellum/cp %.2f)\n", $stat, $m{vellum}, $m{"cp -a"}, $m{vellum} / $m{"cp -a"});
  }' "$OUT/restore-small.json" | tee "$OUT/restore-ratios.txt"
rm -rf "$W/out"
