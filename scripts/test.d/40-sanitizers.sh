#!/usr/bin/env bash
# The core, its tests and the headless executable built twice more: with
# AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/) and with
# ThreadSanitizer (build-tsan/), and every unit and integration test run in
# each. Any sanitizer report, in a test or in a child process it drives,
# fails the stage. VELLUM_SANITIZERS="address" (or "thread") runs only one.
set -euo pipefail
cd "$(dirname "$0")/../.."

variants=${VELLUM_SANITIZERS:-address thread}

run_variant() {
  local kind=$1
  local dir=build-${kind/address/asan}
  dir=${dir/thread/tsan}
  echo "-- $kind: building $dir"
  # -O1 keeps the stacks readable and the build quick on small machines;
  # line tables (-g1) are all a report's stack needs, at a quarter less
  # build time than full debug information.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DVELLUM_BUILD_GUI=OFF -DVELLUM_BUILD_BENCH=OFF -DVELLUM_SANITIZE="$kind" >/dev/null
  cmake --build "$dir" -j2

  # Reports go to files as well as failing the process: a child process
  # that dies of a report must fail the stage even if its test would not
  # notice.
  local logs=$PWD/$dir/sanitizer-logs
  rm -rf "$logs"
  mkdir -p "$logs"
  local common="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$logs/report"
  echo "-- $kind: running the tests"
  local status=0
  ASAN_OPTIONS="$common:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1" \
    UBSAN_OPTIONS="$common" \
    TSAN_OPTIONS="$common:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp" \
    ctest --test-dir "$dir" --output-on-failure -j2 --timeout 900 || status=$?
  # An empty file holds no report: the runtime makes the file only as it
  # starts to write, so a child that a test kills on purpose (the kill and
  # cancel tests) at that moment leaves one behind. Named, never hidden.
  local empty
  empty=$(find "$logs" -name 'report*' -size 0 -printf '%f ')
  if [[ -n $empty ]]; then
    echo "-- $kind: empty sanitizer log files (no report in them): $empty" >&2
  fi
  if [[ -n $(find "$logs" -name 'report*' -size +0 -print -quit) ]]; then
    echo "-- $kind: sanitizer reports:" >&2
    find "$logs" -name 'report*' -size +0 -exec cat {} + >&2
    status=1
  fi
  return "$status"
}

for kind in $variants; do
  run_variant "$kind"
done
