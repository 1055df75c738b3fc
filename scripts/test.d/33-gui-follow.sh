#!/usr/bin/env bash
# The window started while a command-line run has the data folder (see
# scripts/gui-common.sh for the private folders and the screenshots):
#   1. it is shown within 2 s, as that run's client, and its page hears
#      the run's progress (the footer shows it);
#   2. once the run has ended, the window owns the data folder without a
#      restart: the page loads the configuration afresh and a later
#      command-line call reaches the window.
# Screenshot: gui-follow-run.png in the output folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
gui_name=gui-follow
source scripts/gui-common.sh
gui_begin "$0" "$@"

mkdir -p "$work/src" "$work/dst"
# 120 MB under a write cap of 30 MB/s: a run of about 4 s.
head -c 120M /dev/zero >"$work/src/big.bin"
cat >"$work/data/config.json" <<EOF
{
  "settings": {
    "globalExcludes": [], "previewBeforeBackup": false, "startWithWindows": false,
    "mirrorWarningAccepted": true, "onboardingDone": true, "maxWriteMBps": 30
  },
  "tasks": [
    {
      "id": "00000000-0000-4000-8000-000000000001", "name": "慢速任务",
      "source": {"type": "path", "path": "$work/src"}, "targetDir": "$work/dst",
      "mode": "incremental", "excludes": [], "schedule": null,
      "enabled": true, "lastRunAt": null, "lastResult": null
    }
  ]
}
EOF
delivered() { grep -Eq "delivered event $1, heard by [1-9]" "$work/window.log"; }
holds_folder() { ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "$work/data/owner.lock"; }

"$exe" run 慢速任务 >"$work/cli.log" 2>&1 &
cli=$!
wait_for_cli() { [[ -s "$work/data/owner.lock" ]]; }
pid=$cli
wait_for 10 wait_for_cli || fail "the command-line run did not take the data folder"

# 1. The window opens at once, as the run's client.
started=$(date +%s%N)
"$exe" >"$work/window.log" 2>&1 &
pid=$!
wait_for 10 window_shown || fail "no window appeared"
shown_ms=$((($(date +%s%N) - started) / 1000000))
echo "$gui_name: window shown after $shown_ms ms"
((shown_ms <= 2000)) || fail "the window took $shown_ms ms to appear during a command-line run"
kill -0 "$cli" 2>/dev/null || fail "the run ended before the window showed; the test proves nothing"
grep -q "the window is its client" "$work/window.log" || fail "the window did not follow the run"
wait_for 10 delivered backup-progress || fail "the page did not hear the run's progress"
win=$(shown_windows | head -n 1)
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out_dir/gui-follow-run.png" || fail "screenshot failed"

# 2. The run ends, and the window takes the folder over.
wait "$cli" || fail "the command-line run failed ($(cat "$work/cli.log"))"
wait_for 10 delivered backup-summary || fail "the page did not hear the run's end"
wait_for 10 delivered config-changed || fail "the page was not told to load the configuration again"
wait_for 10 holds_folder || fail "the window does not hold the data folder"
"$exe" list >"$work/list.log" 2>&1 || fail "a command-line call after the run failed"
grep -q 慢速任务 "$work/list.log" || fail "the call did not list the task"
holds_folder || fail "the window gave the folder up"

"$close_tool" "$win" || fail "the window could not be closed"
stopped_with 0
echo "$gui_name: ok"
