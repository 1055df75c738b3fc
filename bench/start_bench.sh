#!/usr/bin/env bash
# Start-up of the headless mode: one get_config answered by a fresh
# `vellum-backup --stdio`, timed with hyperfine. Given another build's
# executable (for example one built from an earlier commit), both are timed
# side by side.
#
#   bench/start_bench.sh [OTHER_VELLUM_BACKUP]
#
# Needs a build in build/ (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=start_bench
source bench/common.sh

exe=build/vellum-backup
need_built "$exe"
need_tools hyperfine

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-start-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Private copies: each keeps its data folder beside itself.
mkdir -p "$work/this" "$work/other"
cp "$exe" "$work/this/vellum-backup"
printf '{"id":1,"cmd":"get_config"}\n' >"$work/request"
commands=("$work/this/vellum-backup --stdio < $work/request")
names=(-n "this build")
if [[ -n ${1:-} ]]; then
  cp "$1" "$work/other/vellum-backup"
  commands+=("$work/other/vellum-backup --stdio < $work/request")
  names+=(-n "other build")
fi
# Through a shell, for the redirection; hyperfine subtracts the shell's own
# start-up.
hyperfine --warmup 20 --runs "${RUNS:-200}" "${names[@]}" "${commands[@]}"
