#!/usr/bin/env bash
# Times the program's backup runs against rsync -a and cp -a on the same
# trees, in one go: a first full backup of 100,000 small files, a first
# backup of one 1 GiB file, and an incremental run after 1% of the small
# files changed. Results go to bench/out/ as Markdown and JSON.
#
#   bash bench/run_bench.sh [work-dir]      (default: /tmp/vellum-run-bench)
#
# Needs hyperfine, rsync and perl, and about 6 GB of free space in work-dir.
# FILES, BIG_MIB and RUNS can be set in the environment for a smaller trial.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=run_bench
source bench/common.sh
ROOT=$PWD
W=${1:-/tmp/vellum-run-bench}
FILES=${FILES:-100000}
BIG_MIB=${BIG_MIB:-1024}
RUNS=${RUNS:-5}
OUT=$ROOT/bench/out
mkdir -p "$OUT"

need_built build/vellum-backup
need_tools hyperfine rsync perl
W=$(work_dir "$W")

# Source trees, made once and kept between invocations with the same size.
stamp="$W/src/.made-$FILES-$BIG_MIB"
if [[ ! -e $stamp ]]; then
  echo "run_bench: making $FILES small files and a ${BIG_MIB} MiB file in $W/src" >&2
  rm -rf "$W/src"
  mkdir -p "$W/src/Small" "$W/src/Huge"
  perl bench/small_files.pl "$W/src/Small" "$FILES"
  head -c "$((BIG_MIB << 20))" /dev/urandom >"$W/src/Huge/big.bin"
  touch "$stamp"
fi

# A private copy of the program, so its data folder (beside it) is ours.
mkdir -p "$W/app/data"
cp build/vellum-backup "$W/app/vellum-backup"
cat >"$W/app/data/config.json" <<JSON
{"settings":$BENCH_SETTINGS,
 "tasks":[$(task_json small "$W/src/Small" "$W/out/vellum"),$(task_json huge "$W/src/Huge" "$W/out/vellum-huge"),$(task_json inc "$W/src/Small" "$W/out/inc-vellum")]}
JSON
run_task() { echo "printf '{\"id\":1,\"cmd\":\"run_tasks\",\"args\":{\"taskIds\":[\"$1\"]}}\\n' | $W/app/vellum-backup --stdio >/dev/null"; }
fresh() { echo "rm -rf $W/out/$1 && mkdir -p $W/out/$1 && rm -rf $W/app/data/logs && sync"; }

echo "== first backup of $FILES small files" >&2
hyperfine --runs "$RUNS" --export-markdown "$OUT/run-small.md" --export-json "$OUT/run-small.json" \
  --prepare "$(fresh vellum)" -n vellum "$(run_task small)" \
  --prepare "$(fresh rsync)" -n "rsync -a" "rsync -a $W/src/Small $W/out/rsync/" \
  --prepare "$(fresh cp)" -n "cp -a" "cp -a $W/src/Small $W/out/cp/"

echo "== first backup of one ${BIG_MIB} MiB file" >&2
hyperfine --runs "$RUNS" --export-markdown "$OUT/run-big.md" --export-json "$OUT/run-big.json" \
  --prepare "$(fresh vellum-huge)" -n vellum "$(run_task huge)" \
  --prepare "$(fresh rsync-huge)" -n "rsync -a" "rsync -a $W/src/Huge $W/out/rsync-huge/" \
  --prepare "$(fresh cp-huge)" -n "cp -a" "cp -a $W/src/Huge $W/out/cp-huge/"
rm -rf "$W/out/vellum-huge" "$W/out/rsync-huge" "$W/out/cp-huge"

# Incremental: before each run both backups equal the source; then 1% of the
# files get new content (and so a new size and time).
changed=$((FILES / 100))
cat >"$W/change.pl" <<'PERL'
my ($dir, $n, $count) = @ARGV;
my $step = int($n / $count) || 1;
my $salt = time() . $$;
for (my $i = 0, my $done = 0; $i < $n && $done < $count; $i += $step, $done++) {
  my $p = sprintf("%s/d%03d/f%06d.txt", $dir, $i / 1000, $i);
  open(my $fh, ">>", $p) or die "$p: $!";
  print $fh "changed $salt\n";
  close($fh);
}
PERL
settle() { echo "mkdir -p $W/out/$1 && rsync -a --delete $W/src/Small/ $W/out/$1/Small/ && perl $W/change.pl $W/src/Small $FILES $changed && rm -rf $W/app/data/logs && sync"; }
echo "== incremental run after $changed of $FILES files changed" >&2
hyperfine --runs "$((RUNS + 2))" --export-markdown "$OUT/run-incremental.md" --export-json "$OUT/run-incremental.json" \
  --prepare "$(settle inc-vellum)" -n vellum "$(run_task inc)" \
  --prepare "$(settle inc-rsync)" -n "rsync -a" "rsync -a $W/src/Small $W/out/inc-rsync/"

# Ratios of the mean and of the median times: on a shared disk one run can
# land in the kernel's write-back of an earlier one, which moves the mean
# far more than the median.
perl -MJSON::PP -e '
  for my $f (@ARGV) {
    open(my $fh, "<", $f) or die; local $/; my $r = decode_json(<$fh>);
    my ($name) = $f =~ m{run-(\w+)\.json};
    for my $stat ("mean", "median") {
      my %m = map { $_->{command} => $_->{$stat} } @{$r->{results}};
      my $line = sprintf("%-12s %-6s vellum %.3f s", $name, $stat, $m{vellum});
      for my $o ("rsync -a", "cp -a") { $line .= sprintf(", %s %.3f s (vellum/%s %.2f)", $o, $m{$o}, $o, $m{vellum} / $m{$o}) if $m{$o}; }
      print "$line\n";
    }
  }' "$OUT/run-small.json" "$OUT/run-big.json" "$OUT/run-incremental.json" | tee "$OUT/run-ratios.txt"
