#!/usr/bin/env bash
# Starts the real desktop program on a virtual X display with a private
# D-Bus session and checks it end to end: its window appears, the page
# inside loads and gets answers from the core, a due schedule reaches the
# page, a screenshot is taken, closing the window ends the process with
# status 0, "--minimized" shows no window, the tray menu's two items
# show the window and end the program, and a restart two days after the
# last run brings the missed reminder.
#
# The program runs from a copy in a temporary folder, so its data folder
# (beside the executable) and every XDG folder are private to this test.
# The screenshot is kept in $VELLUM_TEST_OUTPUT (default:
# ${TMPDIR:-/tmp}/vellum-test-output), outside the source tree.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [[ "${1:-}" != --inside ]]; then
  for tool in xvfb-run dbus-run-session xwininfo xdotool trayer import; do
    command -v "$tool" >/dev/null || { echo "gui-smoke: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-gui-smoke.XXXXXX")
  # The web view's helper processes can still be writing their caches for
  # a moment after the program has gone; a second try removes the rest.
  trap 'rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }' EXIT
  out_dir=${VELLUM_TEST_OUTPUT:-${TMPDIR:-/tmp}/vellum-test-output}
  mkdir -p "$out_dir"
  cp build/vellum-backup build/vellum-backup-desktop "$work/"
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- \
    bash "$0" --inside "$work" "$PWD/build/vellum_x11_close" "$out_dir"
  exit $?
fi

work=$2
close_tool=$3
out_dir=$4
exe=$work/vellum-backup
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data-home
export XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export G_MESSAGES_DEBUG=vellum-shell NO_AT_BRIDGE=1 LC_ALL=C.UTF-8

fail() {
  echo "gui-smoke: FAIL: $*" >&2
  for log in "$work"/*.log; do
    [[ -f $log ]] || continue
    echo "--- ${log##*/}" >&2
    tail -n 30 "$log" >&2
  done
  exit 1
}

# wait_for SECONDS COMMAND...: polls until the command succeeds; gives up
# early when the program under test ($pid) has died.
wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    [[ $1 == exited ]] || kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.25
  done
}

# Ids of the program's viewable top-level windows titled "Vellum Backup".
shown_windows() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null |
    awk '/"Vellum Backup": \("vellum-backup"/ {print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$id"; fi
  done
}
window_shown() { [[ -n "$(shown_windows)" ]]; }

# The page asked for the configuration and got a successful answer.
page_answered() {
  local log=$1 id
  id=$(sed -n 's/.*page call \([0-9]*\): invoke get_config.*/\1/p' "$log" | head -n 1)
  [[ -n $id ]] && grep -q "delivered answer $id ok, heard by 1" "$log"
}

event_heard() { grep -Eq "delivered event $2, heard by [1-9]" "$1"; }

exited() { ! kill -0 "$1" 2>/dev/null; }

# write_config SCHEDULE LAST_RUN_AT: one enabled task with that schedule
# and last run (JSON values), as the only content of config.json.
write_config() {
  mkdir -p "$work/data"
  cat >"$work/data/config.json" <<EOF
{
  "settings": {
    "globalExcludes": [],
    "previewBeforeBackup": false,
    "startWithWindows": false,
    "mirrorWarningAccepted": false,
    "onboardingDone": true
  },
  "tasks": [
    {
      "id": "00000000-0000-4000-8000-000000000001",
      "name": "冒烟测试任务",
      "source": {"type": "path", "path": "$work/src"},
      "targetDir": "$work/dst",
      "mode": "incremental",
      "excludes": [],
      "schedule": $1,
      "enabled": true,
      "lastRunAt": $2,
      "lastResult": null
    }
  ]
}
EOF
}

# One task with an every-hour schedule whose first window opens 15 s after
# start, so the scheduler's first pass (20 s after start) finds it due.
anchor=$(date -d "@$(($(date +%s) - 3600 + 15))" +%Y-%m-%dT%H:%M:%S%:z)
write_config '{"kind": "interval_hours", "time": null, "weekdays": null, "everyHours": 1, "intervalStartAt": "'"$anchor"'"}' null

# 1. A normal start. Arguments that only resemble the start-hidden flag
#    must not hide the window.
"$exe" --minimized=yes -minimized --MINIMIZED >"$work/normal.log" 2>&1 &
pid=$!
wait_for 60 window_shown || fail "no window titled \"Vellum Backup\" appeared"
win=$(shown_windows | head -n 1)
geometry=$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[[ $geometry == 1100x760 ]] || fail "window is $geometry, expected 1100x760"
wait_for 60 page_answered "$work/normal.log" || fail "the page did not get an answer to get_config"
wait_for 60 event_heard "$work/normal.log" schedule-due || fail "schedule-due did not reach a listener in the page"
sleep 1 # let the page paint what it received
import -window root "$out_dir/gui-smoke.png" || fail "screenshot failed"
echo "gui-smoke: screenshot in $out_dir/gui-smoke.png"

# 2. Closing the window the way a window manager does ends the process.
"$close_tool" "$win" || fail "could not send WM_DELETE_WINDOW"
wait_for 15 exited "$pid" || fail "the process did not end after its window was closed"
status=0
wait "$pid" || status=$?
[[ $status == 0 ]] || fail "exit status $status after closing the window"

# 3. Started hidden: the page still loads and talks to the core, but no
#    window is shown until "显示主窗口" in the tray menu; "退出" ends the
#    process. A small XEmbed tray stands in for the desktop's panel.
trayer --edge bottom --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
  --transparent false >"$work/trayer.log" 2>&1 &
tray_pid=$!
"$exe" --minimized >"$work/minimized.log" 2>&1 &
pid=$!
wait_for 60 page_answered "$work/minimized.log" || fail "hidden start: the page did not get an answer"
sleep 2
window_shown && fail "--minimized showed a window"

tray_icon() { xdotool search --classname com.vellum.backup 2>/dev/null | head -n 1; }
# choose_from_tray N: opens the tray menu and activates its N-th item.
choose_from_tray() {
  local icon keys=()
  icon=$(tray_icon)
  [[ -n $icon ]] || fail "no tray icon"
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  sleep 1
  for ((i = 0; i < $1; i++)); do keys+=(Down); done
  xdotool key "${keys[@]}" Return
}
wait_for 30 tray_icon >/dev/null || fail "the tray icon did not appear"
choose_from_tray 1 # 显示主窗口
wait_for 15 window_shown || fail "显示主窗口 did not show the window"
choose_from_tray 2 # 退出
wait_for 15 exited "$pid" || fail "退出 did not end the process"
status=0
wait "$pid" || status=$?
[[ $status == 0 ]] || fail "exit status $status after 退出"
kill "$tray_pid" 2>/dev/null || true

# 4. A restart after two days away: the daily time passed an hour ago and
#    the last run is two days old, so the only reminder the first pass can
#    give is a missed one, which the page shows as its confirmation dialog.
write_config '{"kind": "daily", "time": "'"$(date -d '-1 hour' +%H:%M)"'", "weekdays": null, "everyHours": null, "intervalStartAt": null}' \
  '"'"$(date -d '-2 days' +%Y-%m-%dT%H:%M:%S%:z)"'"'
"$exe" >"$work/missed.log" 2>&1 &
pid=$!
wait_for 60 window_shown || fail "restart: no window"
wait_for 60 event_heard "$work/missed.log" schedule-due || fail "restart: no missed reminder reached the page"
sleep 1
import -window root "$out_dir/gui-missed.png" || fail "screenshot failed"
echo "gui-smoke: screenshot in $out_dir/gui-missed.png"
"$close_tool" "$(shown_windows | head -n 1)" || fail "could not send WM_DELETE_WINDOW"
wait_for 15 exited "$pid" || fail "restart: the process did not end after its window was closed"

echo "gui-smoke: window, page, schedule-due, close, --minimized, the tray menu and missed reminders all behave"
