#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz/, clang with libFuzzer, ASan and
# UBSan) and runs each one for a fixed number of inputs, starting from its
# seed corpus in fuzz/corpus/. A crash, a sanitizer report or a broken
# property fails the stage. For longer runs: scripts/fuzz.sh TARGET SECONDS.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/fuzz-common.sh

runs=${VELLUM_FUZZ_RUNS:-20000}
fuzz_build
for target in $(fuzz_targets); do
  echo "-- fuzz $target: $runs runs"
  log=$FUZZ_BUILD/$target.log
  if ! fuzz_run "$target" -runs="$runs" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz $target failed; the input is in $FUZZ_BUILD/artifacts/" >&2
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|Done )' "$log" || true
done
