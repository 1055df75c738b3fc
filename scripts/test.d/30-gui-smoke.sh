#!/usr/bin/env bash
# Starts the real desktop program on a virtual X display with a private
# D-Bus session and checks it end to end: its window appears, the page
# inside loads and gets answers from the core, a due schedule reaches the
# page, a screenshot is taken, closing the window ends the process with
# status 0, "--minimized" shows no window, the tray menu's two items
# show the window and end the program, a second start hands over to the
# first, and a restart two days after the last run brings the missed
# reminder.
#
# See scripts/gui-common.sh for the private folders and the screenshots.
set -euo pipefail
cd "$(dirname "$0")/../.."
gui_name=gui-smoke
source scripts/gui-common.sh
gui_begin "$0" "$@"

event_heard() { grep -Eq "delivered event $2, heard by [1-9]" "$1"; }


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
stopped_with 0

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
stopped_with 0
kill "$tray_pid" 2>/dev/null || true

# 4. One program per data folder. A second hidden start changes nothing; a
#    second window start shows the first one's window and ends within a
#    second; a script's edit, made through the window's process, reaches
#    the page; the command line works beside the window.
"$exe" --minimized >"$work/owner.log" 2>&1 &
pid=$!
wait_for 60 page_answered "$work/owner.log" || fail "owner: the page did not get an answer"
timeout 5 "$exe" --minimized >"$work/second-hidden.log" 2>&1 || fail "a second --minimized start did not exit 0"
sleep 1
window_shown && fail "a second --minimized start showed the window"
started=$(date +%s%N)
timeout 5 "$exe" >"$work/second.log" 2>&1 || fail "a second window start did not exit 0"
(( ($(date +%s%N) - started) / 1000000 < 1000 )) || fail "a second window start took more than a second"
wait_for 15 window_shown || fail "a second window start did not show the first one's window"
kill -0 "$pid" 2>/dev/null || fail "the first program ended"
[[ $(pgrep -c -f -- "^$exe" || true) == 1 ]] || fail "not exactly one program runs"
echo '{"id":1,"cmd":"save_task","args":{"task":{"id":"","name":"来自脚本","source":{"type":"desktop"},"targetDir":"'"$work"'/dst2","mode":"incremental","excludes":[],"schedule":null,"enabled":true,"lastRunAt":null,"lastResult":null}}}' |
  timeout 10 "$exe" --stdio >"$work/script.out" || fail "--stdio beside the window failed"
grep -q '"name":"来自脚本"' "$work/script.out" || fail "--stdio beside the window: $(cat "$work/script.out")"
wait_for 15 event_heard "$work/owner.log" config-changed || fail "config-changed did not reach the page"
env -u DISPLAY timeout 10 "$exe" list >"$work/list.out" 2>&1 || fail "list beside the window failed: $(cat "$work/list.out")"
grep -q '来自脚本' "$work/list.out" || fail "list beside the window: $(cat "$work/list.out")"
"$close_tool" "$(shown_windows | head -n 1)" || fail "could not close the window"
wait_for 15 exited "$pid" || fail "the owner did not end after its window was closed"


# 5. A restart after two days away: the daily time passed an hour ago and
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

echo "gui-smoke: window, page, schedule-due, close, --minimized, the tray menu, the hand-over and missed reminders all behave"
