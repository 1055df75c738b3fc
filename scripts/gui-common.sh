# Shared by the window tests in scripts/test.d; sourced from the repository
# root with gui_name set to the stage's name for its messages.
#
# A window test runs twice: started plainly, gui_run_outside copies the
# program into a private temporary folder and runs the calling script again
# with --inside on a virtual X display with a private D-Bus session. The
# copy's data folder (beside the executable) and every XDG folder are then
# private to the test. Screenshots go to $VELLUM_TEST_OUTPUT (default:
# ${TMPDIR:-/tmp}/vellum-test-output), outside the source tree.

# gui_begin SCRIPT ARGS...: outside, runs SCRIPT inside and exits with its
# status; inside, sets the test up (gui_setup_inside).
gui_begin() {
  if [[ "${2:-}" == --inside ]]; then
    gui_setup_inside "$3" "$4"
  else
    gui_run_outside "$1"
  fi
}

# gui_run_outside SCRIPT: never returns; exits with the inside run's status.
gui_run_outside() {
  local tool
  for tool in xvfb-run dbus-run-session xwininfo xdotool trayer import; do
    command -v "$tool" >/dev/null || { echo "$gui_name: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
  done
  gui_work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-$gui_name.XXXXXX")
  # The web view's helper processes can still be writing their caches for
  # a moment after the program has gone; a second try removes the rest.
  trap 'rm -rf "$gui_work" 2>/dev/null || { sleep 1; rm -rf "$gui_work"; }' EXIT
  local out=${VELLUM_TEST_OUTPUT:-${TMPDIR:-/tmp}/vellum-test-output}
  mkdir -p "$out"
  cp build/vellum-backup build/vellum-backup-desktop "$gui_work/"
  local status=0
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$1" --inside "$gui_work" "$out" || status=$?
  exit "$status"
}

# gui_setup_inside WORK OUT_DIR: sets work, out_dir, exe and close_tool and
# points HOME and the XDG folders into WORK.
gui_setup_inside() {
  work=$1
  out_dir=$2
  exe=$work/vellum-backup
  close_tool=$PWD/build/vellum_x11_close
  export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data-home
  export XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$work/data"
  chmod 700 "$XDG_RUNTIME_DIR"
  export G_MESSAGES_DEBUG=vellum-shell NO_AT_BRIDGE=1 LC_ALL=C.UTF-8
}

fail() {
  echo "$gui_name: FAIL: $*" >&2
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

# Ids of the viewable top-level windows with this title (default: the
# program's main window, "Vellum Backup" of class "vellum-backup").
shown_windows() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null |
    awk -v title="\"${1:-Vellum Backup}\": (\"vellum-backup\"" 'index($0, title) {print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$id"; fi
  done
}
window_shown() { [[ -n "$(shown_windows "$@")" ]]; }

# The page asked for the configuration and got a successful answer.
page_answered() {
  local log=$1 id
  id=$(sed -n 's/.*page call \([0-9]*\): invoke get_config.*/\1/p' "$log" | head -n 1)
  [[ -n $id ]] && grep -q "delivered answer $id ok, heard by 1" "$log"
}

exited() { ! kill -0 "$1" 2>/dev/null; }

# stopped_with STATUS: waits for the program ($pid) to end and checks its
# exit status.
stopped_with() {
  wait_for 15 exited "$pid" || fail "the process did not end"
  local status=0
  wait "$pid" || status=$?
  [[ $status == "$1" ]] || fail "exit status $status, expected $1"
}
