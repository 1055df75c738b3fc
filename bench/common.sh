# Sourced by the bench scripts: the checks for what they need and the set-up
# they share. Each script sets BENCH (its name, for messages) first.

# Every file given is a built program; otherwise says how to build it.
need_built() {
  local tool
  for tool in "$@"; do
    [[ -x $tool ]] || { echo "$BENCH: $tool missing; run scripts/build.sh first" >&2; exit 1; }
  done
}

# Every command given is on PATH; otherwise says where it comes from.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$BENCH: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  done
}

# Makes the work folder and prints its absolute path: W=$(work_dir "$W").
work_dir() {
  mkdir -p "$1"
  (cd "$1" && pwd)
}

# One task of config.json: incremental, no excludes, no schedule.
#   task_json ID SOURCE TARGET
task_json() {
  printf '{"id":"%s","name":"%s","source":{"type":"path","path":"%s"},"targetDir":"%s","mode":"incremental","excludes":[],"schedule":null,"enabled":true,"lastRunAt":null,"lastResult":null}' \
    "$1" "$1" "$2" "$3"
}

# Settings of a data folder that asks nothing before a run.
BENCH_SETTINGS='{"globalExcludes":[],"previewBeforeBackup":false,"startWithWindows":false,"mirrorWarningAccepted":true,"onboardingDone":true}'
