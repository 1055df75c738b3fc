# Shared by scripts/fuzz.sh and the fuzz test stage; sourced, not run.
# libFuzzer needs clang; Debian 12's clang 19 is the first that reads
# libstdc++ 12's <expected>.
FUZZ_CXX=${FUZZ_CXX:-clang++-19}
FUZZ_BUILD=${FUZZ_BUILD:-build-fuzz}
FUZZ_LLVM_BIN=${FUZZ_LLVM_BIN:-/usr/lib/llvm-19/bin}

# Any sanitizer report ends the run with a failure.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$FUZZ_LLVM_BIN/llvm-symbolizer}

fuzz_build() {
  CXX=$FUZZ_CXX cmake -S . -B "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUM_BUILD_GUI=OFF \
    -DVELLUM_BUILD_TESTS=OFF -DVELLUM_BUILD_BENCH=OFF -DVELLUM_FUZZ=ON >/dev/null
  cmake --build "$FUZZ_BUILD" -j2 --target fuzz_targets
}

fuzz_targets() { cat "$FUZZ_BUILD/fuzz_targets.txt"; }

# fuzz_run TARGET [libFuzzer flags...]: runs the target on its seed corpus
# plus what earlier runs found; fails on a crash or a broken property.
fuzz_run() {
  local target=$1
  shift
  if ! grep -qx "$target" "$FUZZ_BUILD/fuzz_targets.txt"; then
    echo "fuzz: unknown target '$target'; built: $(fuzz_targets | tr '\n' ' ')" >&2
    return 2
  fi
  local found="$FUZZ_BUILD/corpus/$target"
  mkdir -p "$found" "$FUZZ_BUILD/artifacts"
  local dict=()
  case $target in
    config | command_args) dict=(-dict=fuzz/records.dict) ;;
  esac
  "$FUZZ_BUILD/fuzz_$target" -max_len=4096 -timeout=10 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$FUZZ_BUILD/artifacts/$target-" "$@" "$found" "fuzz/corpus/$target"
}
