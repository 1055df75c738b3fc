#!/usr/bin/env bash
# Runs one fuzz target for as long as one likes:
#   scripts/fuzz.sh TARGET [SECONDS] [extra libFuzzer flags...]
# TARGET is one of the names in build-fuzz/fuzz_targets.txt (config,
# command_args, time_matches, rfc3339, exclude); SECONDS defaults to 300,
# 0 runs until stopped. New inputs that reach new code are kept in
# build-fuzz/corpus/TARGET (copy the good ones into fuzz/corpus/TARGET);
# a crashing input is written to build-fuzz/artifacts/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz-common.sh

if (($# < 1)); then
  echo "usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer flags...]" >&2
  exit 2
fi
target=$1
seconds=${2:-300}
shift $(($# < 2 ? $# : 2))

fuzz_build
fuzz_run "$target" -max_total_time="$seconds" "$@"
