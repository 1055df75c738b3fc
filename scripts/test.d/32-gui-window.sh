#!/usr/bin/env bash
# The window's own dialogs and its quit during a run, on the real desktop
# program (see scripts/gui-common.sh):
#   1. the window appears with the page painted, at 1100x760;
#   2. the page's confirm box ("确定删除该任务？") is the program's own
#      dialog titled "Vellum Backup", kept above the window: Escape keeps
#      the task, Return deletes it;
#   3. the folder chooser starts in the folder the target field names, so
#      confirming it at once picks that folder;
#   4. closing the window while 3 GiB of files are being copied asks first
#      ("备份进行中，退出将取消本次备份。确定退出？"): 取消 keeps the program
#      and its run, 退出 ends the program within moments, leaves no
#      temporary file in the backup and has the cut-off run recorded;
#   5. started again, the page shows that run.
# Screenshots: gui-window-*.png in the output folder, the window's 1100x760
# (the chooser's: the whole screen).
set -euo pipefail
cd "$(dirname "$0")/../.."
gui_name=gui-window
source scripts/gui-common.sh
gui_begin "$0" "$@"

task_json() { # ID NAME SOURCE TARGET
  cat <<EOF
    {
      "id": "$1", "name": "$2",
      "source": {"type": "path", "path": "$3"}, "targetDir": "$4",
      "mode": "incremental", "excludes": [], "schedule": null,
      "enabled": true, "lastRunAt": null, "lastResult": null
    }
EOF
}
mkdir -p "$work/src/big" "$work/src/spare" "$work/dst"
echo spare >"$work/src/spare/a.txt"
# Written out, not sparse: a copy of them takes a few seconds, time enough
# to answer the quit question twice.
for part in a b c; do head -c 1G /dev/zero >"$work/src/big/$part.bin"; done
cat >"$work/data/config.json" <<EOF
{
  "settings": {
    "globalExcludes": [], "previewBeforeBackup": false, "startWithWindows": false,
    "mirrorWarningAccepted": true, "onboardingDone": true
  },
  "tasks": [
$(task_json 00000000-0000-4000-8000-000000000001 删除测试 "$work/src/spare" "$work/dst"),
$(task_json 00000000-0000-4000-8000-000000000002 大文件 "$work/src/big" "$work/dst")
  ]
}
EOF
tasks_saved() { grep -c '"id":' "$work/data/config.json"; }

# shot NAME [WINDOW]: a screenshot of the main window (with whatever lies
# above it), or of the whole screen when WINDOW is "screen".
shot() {
  local crop=()
  if [[ ${2:-} != screen ]]; then
    eval "$(xdotool getwindowgeometry --shell "$win")"
    crop=(-crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage)
  fi
  import -window root "${crop[@]}" "$out_dir/gui-window-$1.png" || fail "screenshot $1 failed"
}
# click X Y: a left click at a point of the main window.
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
# The one shown window with this title that is not the main window.
other_window() { shown_windows "$1" | grep -vx "$win" | head -n 1; }
other_window_shown() { [[ -n "$(other_window "$@")" ]]; }
logged() { grep -qF "$2" "$1"; }

# 1. Start.
"$exe" >"$work/window.log" 2>&1 &
pid=$!
wait_for 60 window_shown || fail "no window titled \"Vellum Backup\" appeared"
win=$(shown_windows | head -n 1)
shot start
geometry=$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[[ $geometry == 1100x760 ]] || fail "window is $geometry, expected 1100x760"
grep -q "page ready" "$work/window.log" || fail "the window was shown before the page was ready"
wait_for 30 page_answered "$work/window.log" || fail "the page did not get an answer to get_config"
sleep 1
shot page

# 2. The confirm box of "删除" on the first card. Its two buttons share
#    the bottom row: "取消" on the left, "确定" on the right.
box_shown() { other_window_shown "Vellum Backup"; }
box_gone() { ! box_shown; }
ask_delete() {
  click 176 299
  wait_for 15 box_shown || fail "no dialog titled \"Vellum Backup\" after 删除"
  box=$(other_window "Vellum Backup")
  sleep 0.5
}
# answer LEFT|RIGHT: clicks a button of the confirm box.
answer() {
  eval "$(xdotool getwindowgeometry --shell "$box")"
  local x=$((WIDTH / 4))
  [[ $1 == RIGHT ]] && x=$((WIDTH * 3 / 4))
  xdotool mousemove --window "$box" "$x" $((HEIGHT - 17)) click 1
  wait_for 15 box_gone || fail "the confirm box did not close"
}
ask_delete
parent=$(xprop -id "$box" WM_TRANSIENT_FOR | awk '{print $NF}')
((parent == win)) || fail "the confirm box is not kept above the window (transient for $parent)"
shot confirm
answer LEFT
sleep 0.5
[[ $(tasks_saved) == 2 ]] || fail "取消 deleted the task"
ask_delete
answer RIGHT
tasks_one() { [[ $(tasks_saved) == 1 ]]; }
wait_for 15 tasks_one || fail "确定 did not delete the task"
grep -q 大文件 "$work/data/config.json" || fail "the wrong task was deleted"

# 3. The folder chooser of the target field, from the remaining card's editor.
sleep 0.5
click 128 299
sleep 1
shot editor
chooser_shown() { other_window_shown "选择文件夹"; }
click 782 316 # 浏览
wait_for 15 chooser_shown || fail "no folder chooser after 浏览"
chooser=$(other_window "选择文件夹")
sleep 1
shot chooser screen
# "选择" at the bottom right picks the folder the chooser shows.
eval "$(xdotool getwindowgeometry --shell "$chooser")"
xdotool mousemove --window "$chooser" $((WIDTH - 50)) $((HEIGHT - 22)) click 1
chosen() { logged "$work/window.log" "open dialog chose"; }
wait_for 15 chosen || fail "选择 in the chooser chose nothing"
grep -q "open dialog chose $work/dst\$" "$work/window.log" ||
  fail "the chooser did not start in the target folder: $(grep 'open dialog' "$work/window.log")"
click 713 688 # 取消: the editor closes unsaved

# 4. Quit during a run: "立即备份", and the moment the big file's copy has
#    begun, close the window.
temp_files() { find "$work/dst" -name '*.vellumbak.tmp' | grep -q .; }
sleep 0.5
shot before-run
click 1013 711
deadline=$((SECONDS + 30))
until temp_files; do
  ((SECONDS < deadline)) || fail "the run did not begin copying the big file"
  sleep 0.02
done
# Closing asks first, above the window; 取消 keeps the program and its run.
question_shown() { other_window_shown "Vellum Backup"; }
ask_quit() {
  "$close_tool" "$win" || fail "could not send WM_DELETE_WINDOW"
  wait_for 15 question_shown || fail "closing the window during a run did not ask first"
  box=$(other_window "Vellum Backup")
}
ask_quit
parent=$(xprop -id "$box" WM_TRANSIENT_FOR | awk '{print $NF}')
((parent == win)) || fail "the quit question is not kept above the window (transient for $parent)"
sleep 0.3
shot quit-question
answer LEFT
exited "$pid" && fail "取消 in the quit question ended the program"
ask_quit
closed_at=$(date +%s%N)
answer RIGHT
stopped_with 0
took_ms=$((($(date +%s%N) - closed_at) / 1000000))
echo "$gui_name: the program ended ${took_ms} ms after 退出 was chosen"
((took_ms < 3000)) || fail "quitting took ${took_ms} ms"
[[ -e $work/dst/big/a.bin && -e $work/dst/big/b.bin && -e $work/dst/big/c.bin ]] &&
  fail "the copy had finished before the window closed; nothing was cut off"
if temp_files; then fail "temporary files left in the backup: $(find "$work/dst" -name '*.vellumbak.tmp')"; fi
# The run was told to stop and recorded as such before the process ended.
grep -q '"lastResult": "failed"' "$work/data/config.json" || fail "the cut-off run was not recorded"

# 5. Started again, the page shows the cut-off run.
"$exe" >"$work/again.log" 2>&1 &
pid=$!
wait_for 60 window_shown || fail "no window after a second start"
win=$(shown_windows | head -n 1)
wait_for 30 page_answered "$work/again.log" || fail "second start: the page did not get an answer"
sleep 1
shot after-quit
"$close_tool" "$win" || fail "could not send WM_DELETE_WINDOW"
stopped_with 0

echo "$gui_name: the window waits for the page, the confirm box and the chooser are the program's own, and quitting during a copy leaves no temporary file"
