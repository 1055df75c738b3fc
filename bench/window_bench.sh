#!/usr/bin/env bash
# The desktop window against the headless program, on a virtual display
# with a real page and real clicks:
#   run      first backup of FILES small files in FOLDERS folders, clicked
#            "立即备份" until the result dialog shows, against the same run
#            over `vellum-backup --stdio` with its output to /dev/null
#            (RUNS rotations, side by side);
#   lag      during those window runs, how far the counts the page shows
#            trail the counts the copying has reached (the worst moment);
#   preview  with the preview on: click to the busy button, click to the
#            preview dialog shown;
#   start    program start to the page's first get_config, against a bare
#            WebKitGTK window whose page sends one message (STARTS each,
#            side by side).
#
#   bash bench/window_bench.sh [work-dir]   (default: /tmp/vellum-window-bench)
#
# FILES, FOLDERS, RUNS and STARTS can be set for a smaller trial, PARTS
# (default "run preview start") to measure only some of the parts. Needs a
# build (scripts/build.sh), xvfb-run, dbus-run-session, xdotool and
# ImageMagick's import (scripts/setup.sh installs them). The timings come
# from the program's benchmark trace (VELLUM_BENCH_TRACE, see
# src/shell/bench_trace.h). The summary goes to bench/out/window-summary.txt,
# screenshots of the window during a run and of the preview dialog to
# bench/out/window-*.png.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=window_bench
source bench/common.sh
ROOT=$PWD
FILES=${FILES:-100000}
FOLDERS=${FOLDERS:-5000}
RUNS=${RUNS:-3}
STARTS=${STARTS:-5}
PARTS=${PARTS:-run preview start}
OUT=$ROOT/bench/out

if [[ ${1:-} != --inside ]]; then
  W=${1:-/tmp/vellum-window-bench}
  need_built build/vellum-backup build/vellum-backup-desktop build/bench/vellum_make_tree build/bench/vellum_bare_window
  need_tools xvfb-run dbus-run-session xdotool import
  mkdir -p "$OUT"
  W=$(work_dir "$W")
  # The tree is made once per size and kept between invocations.
  stamp="$W/tree/.made-$FILES-$FOLDERS"
  if [[ ! -e $stamp ]]; then
    echo "window_bench: making $FILES files in $FOLDERS folders in $W/tree" >&2
    rm -rf "$W/tree"
    mkdir -p "$W/tree"
    build/bench/vellum_make_tree "$W/tree" "$FILES" "$FOLDERS"
    rm -rf "$W/tree/backup"
    touch "$stamp"
  fi
  # A private copy of the program: its data folder is "data" beside it.
  rm -rf "$W/app"
  mkdir -p "$W/app/data"
  cp build/vellum-backup build/vellum-backup-desktop "$W/app/"
  exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$0" --inside "$W"
fi

W=$2
APP=$W/app
export HOME=$W/home XDG_CONFIG_HOME=$W/config XDG_DATA_HOME=$W/data-home
export XDG_CACHE_HOME=$W/cache XDG_RUNTIME_DIR=$W/runtime
rm -rf "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 LC_ALL=C.UTF-8
TRACE=$W/trace.txt
pid=

now_ms() { date +%s%3N; }

write_config() { # PREVIEW(true|false)
  cat >"$APP/data/config.json" <<EOF
{"settings":{"globalExcludes":[],"previewBeforeBackup":$1,"startWithWindows":false,"mirrorWarningAccepted":true,"onboardingDone":true},
 "tasks":[{"id":"bench","name":"bench","source":{"type":"path","path":"$W/tree/src/Work"},"targetDir":"$W/out","mode":"incremental","excludes":[],"schedule":null,"enabled":true,"lastRunAt":null,"lastResult":null}]}
EOF
}
fresh() {
  rm -rf "$W/out" "$APP/data/logs"
  mkdir -p "$W/out"
  sync
}

# The first trace line (after an optional skip of lines already read) that
# matches an awk pattern, as "<ms> <rest>".
trace_line() { awk "$1" "$TRACE" 2>/dev/null | head -n 1; }
# wait_trace SECONDS AWK_PATTERN [POLL]: waits for such a line and prints
# it, looking every POLL seconds (default 0.25).
wait_trace() {
  local deadline=$((SECONDS + $1)) line
  while :; do
    line=$(trace_line "$2")
    [[ -n $line ]] && { echo "$line"; return 0; }
    ((SECONDS < deadline)) || { echo "window_bench: timed out waiting for $2" >&2; return 1; }
    kill -0 "$pid" 2>/dev/null || { echo "window_bench: the program ended" >&2; return 1; }
    # Coarse on purpose: the times come from the trace's own stamps, and
    # a tighter loop of awk processes would take CPU from the window it
    # measures.
    sleep "${3:-0.25}"
  done
}

start_window() {
  : >"$TRACE"
  VELLUM_BENCH_TRACE=$TRACE "$APP/vellum-backup" >"$W/window.log" 2>&1 &
  pid=$!
}
stop_window() {
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  # The web view's helpers leave with the program; give them a moment so
  # the next start finds no trace of this one.
  sleep 0.3
}
trap stop_window EXIT

window_id() { xdotool search --onlyvisible --name '^Vellum Backup$' 2>/dev/null | head -n 1; }
# Starts the program, waits for its window and the run button, and sets
# win, bx and by.
open_window() {
  local attempt
  for attempt in 1 2 3; do
    start_window
    local deadline=$((SECONDS + 30))
    until win=$(window_id) && [[ -n $win ]]; do
      ((SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    [[ -n $win ]] && break
    # A virtual display shared by mistake with another start of xvfb-run
    # can refuse a client now and then; another try usually gets through.
    echo "window_bench: no window (try $attempt): $(tail -n 1 "$W/window.log")" >&2
    stop_window
    ((attempt < 3)) || exit 1
    sleep 2
  done
  wait_trace 10 '$2 == "call" && $3 == "get_config"' >/dev/null
  # Let the first answers land and the page settle before clicking.
  sleep 1
  read -r _ _ bx by < <(awk '$2 == "button"' "$TRACE" | tail -n 1)
  [[ -n ${bx:-} ]] || { echo "window_bench: the page never showed its run button" >&2; exit 1; }
}
click_run() {
  click_at=$(now_ms)
  xdotool mousemove --window "$win" "$bx" "$by" click 1
}
shot() { import -window "$win" "$OUT/window-$1.png" 2>/dev/null || echo "window_bench: screenshot $1 failed" >&2; }

# Worst lag, in ms, of the counts the page showed behind the copying: at
# every moment until the copying ended, the time since the core first
# passed the count then shown. Only the copying phase counts (its total is
# the run's final total).
progress_lag() {
  sort -n -k1,1 "$TRACE" | awk '
    $2 == "core" { split($3, c, "/"); n++; ct[n] = $1; cd[n] = c[1] + 0; ctot[n] = c[2] + 0; total = c[2] + 0; next }
    $2 == "shown" { split($3, s, "/"); m++; st[m] = $1; sd[m] = s[1] + 0; stot[m] = s[2] + 0 }
    END {
      # Copying: core lines carrying the final total.
      first = 0; for (i = 1; i <= n; i++) if (ctot[i] == total) { if (!first) first = i; last = i }
      if (!first) { print "nan"; exit }
      end = ct[last]; shown = 0; worst = 0; j = first
      # Walk through the shown changes in time order, up to the end of the copying.
      for (k = 1; k <= m + 1; k++) {
        t = (k <= m && st[k] < end) ? st[k] : end
        while (j <= last && cd[j] <= shown) j++
        if (j <= last && ct[j] < t && t - ct[j] > worst) worst = t - ct[j]
        if (k > m || st[k] >= end) break
        if (stot[k] == total && sd[k] > shown) shown = sd[k]
      }
      print worst
    }'
}

# The virtual display may take a moment to accept clients.
for ((i = 0; i < 100; i++)); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done

results=$W/results.txt
: >"$results"
result() { echo "$*" | tee -a "$results" >&2; }

# count_for PART N: N when PART is to be measured, else 0.
count_for() { if [[ " $PARTS " == *" $1 "* ]]; then echo "$2"; else echo 0; fi; }
# Each part's trace of its last window is kept beside the results.
keep_trace() { cp "$TRACE" "$W/trace-$1.txt"; }

# --- run: window against headless ------------------------------------------
write_config false
for ((r = 1; r <= $(count_for run "$RUNS"); r++)); do
  fresh
  t0=$(now_ms)
  printf '{"id":1,"cmd":"run_tasks","args":{"taskIds":["bench"]}}\n' | "$APP/vellum-backup" --stdio >/dev/null
  t1=$(now_ms)
  result "headless $((t1 - t0))"

  fresh
  open_window
  click_run
  # Once a second: this waits through the whole timed run.
  done_line=$(wait_trace 600 '$2 == "dialog" && $3 ~ /^备份完成/' 1)
  result "window $((${done_line%% *} - click_at))"
  result "lag $(progress_lag)"
  keep_trace run
  stop_window
done
# The screenshot in the middle of the copying, from a run of its own: the
# screenshot takes a good part of a core for a moment.
if (($(count_for run "$RUNS") > 0)); then
  fresh
  open_window
  click_run
  if wait_trace 600 "(\$2 == \"shown\" && \$3 + 0 >= $((FILES / 3))) || \$3 ~ /^备份完成/" >/dev/null; then shot run; fi
  wait_trace 600 '$2 == "dialog" && $3 ~ /^备份完成/' >/dev/null
  stop_window
fi

# --- preview: busy sign and dialog --------------------------------------------
write_config true
for ((r = 1; r <= $(count_for preview "$RUNS"); r++)); do
  fresh
  open_window
  click_run
  busy_line=$(wait_trace 60 '$2 == "busy" && $3 == "on"')
  dialog_line=$(wait_trace 120 '$2 == "dialog" && $3 ~ /^预览/')
  result "busy $((${busy_line%% *} - click_at))"
  result "dialog $((${dialog_line%% *} - click_at))"
  result "rows ${dialog_line##*rows=}"
  if [[ $r == 1 ]]; then
    sleep 0.5
    shot preview
  fi
  keep_trace preview
  stop_window
done

# --- start: window to first get_config against a bare web view --------------
write_config false
for ((r = 1; r <= $(count_for start "$STARTS"); r++)); do
  t0=$(now_ms)
  t1=$("$ROOT/build/bench/vellum_bare_window")
  result "bare-start $((t1 - t0))"
  t0=$(now_ms)
  start_window
  line=$(wait_trace 30 '$2 == "call" && $3 == "get_config"')
  result "start $((${line%% *} - t0))"
  stop_window
done

# --- summary -----------------------------------------------------------------
median() { awk -v k="$1" '$1 == k {print $2}' "$results" | sort -n | awk '{v[NR] = $1} END {if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
maximum() { awk -v k="$1" '$1 == k {print $2}' "$results" | sort -n | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN {print (v == "" || v == "nan") ? "not measured" : (v <= g) ? "met" : "NOT met"}'; }

headless=$(median headless)
window=$(median window)
lag=$(maximum lag)
lag_median=$(median lag)
busy=$(maximum busy)
dialog=$(median dialog)
dialog_max=$(maximum dialog)
rows=$(maximum rows)
bare=$(median bare-start)
start=$(median start)
run_ratio=$(ratio "$window" "$headless")
start_ratio=$(ratio "$start" "$bare")
{
  echo "window benchmark: $FILES files in $FOLDERS folders, $RUNS runs, $STARTS starts (medians; lag and busy: worst)"
  echo "run from the window: ${window} ms vs headless ${headless} ms, ratio ${run_ratio} (goal <= 1.1: $(verdict "$run_ratio" 1.1))"
  echo "progress shown behind the copying: worst ${lag} ms, median of the runs' worst ${lag_median} ms (goal <= 500: $(verdict "$lag" 500))"
  echo "preview: busy sign ${busy} ms after the click (goal <= 100: $(verdict "$busy" 100)); dialog ${dialog} ms, worst ${dialog_max} ms (goal <= 1500: $(verdict "$dialog_max" 1500)); ${rows} rows listed"
  echo "start to first get_config: ${start} ms vs bare web view ${bare} ms, ratio ${start_ratio} (goal <= 1.2: $(verdict "$start_ratio" 1.2))"
} | tee "$OUT/window-summary.txt"
cp "$results" "$OUT/window-results.txt"
