#!/usr/bin/env bash
# The core and the command line on Windows: cross-built with mingw-w64
# (cmake --preset windows) and their tests run under Wine, then the zip
# made by cpack is unpacked and its executable must answer --help.
# Runs on its own, too: bash scripts/test.d/45-windows.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

bash scripts/setup-windows.sh

build=build-windows
# ccache, where the machine has it set up, serves the cross build as well.
if [[ -f /root/.ccache-env ]]; then source /root/.ccache-env; fi
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset windows >/dev/null
fi

# Tests kept Linux-only, with their reason (docs/windows.md lists them too).
# Whole files stay out of the Windows build in tests/CMakeLists.txt; these
# are single cases of files that do run.
LINUX_ONLY=()
# Cases Wine cannot stand in for, or that fail under Wine and wait for the
# Windows platform files (each listed in docs/windows.md).
WINE_CANNOT=(
  WindowsPaths.ACaseOnlyRenameChangesTheName           # the name keeps its old case under Wine
  CliTest.CtrlCCancelsTheRunCleanly  # Wine without a display gives the test no console to send Ctrl+Break through
  TreeWatch.AFolderRenamedWithinTheTreeReportsUnderItsNewName  # Wine keeps reporting a renamed folder's files under its old name
)

targets=(vellum-backup vellum_tests vellum_integration_tests)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

export WINEDEBUG=-all
export WINEPREFIX=$PWD/$build/wine-prefix
# No Mono or Gecko prompts: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "windows: creating the Wine prefix" >&2
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi

filter() {
  local IFS=:
  local all=("${LINUX_ONLY[@]}" "${WINE_CANNOT[@]}")
  ((${#all[@]})) && echo "--gtest_filter=-${all[*]}" || echo "--gtest_filter=*"
}
under_wine() {
  # Wine says on every volume query that the host's root has no label or
  # serial (the disk checks ask for them); only that line is dropped.
  wine "$build/tests/$1.exe" "$2" --gtest_brief=1 2>&1 |
    sed '/^wine: Read access denied for device .*FS volume label and serial are not available/d'
}
for binary in vellum_tests vellum_integration_tests; do
  echo "windows: $binary under Wine" >&2
  log=$build/$binary.log
  if under_wine "$binary" "$(filter)" | tee "$log"; then continue; fi
  # A new Wine prefix has been seen to stall one child process for a
  # minute in its first runs. A case that fails is run once more, and
  # named; failing twice (or a crash that names no case) fails the stage.
  # A parameterized case reads "Prefix/Suite.Case/Param, where GetParam() = ...".
  mapfile -t failed < <(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/]*\.[A-Za-z0-9_/]*\)\( (\|,\).*/\1/p' "$log" | sort -u)
  if ((${#failed[@]} == 0)); then
    echo "windows: $binary failed without naming a case" >&2
    exit 1
  fi
  echo "windows: failed under Wine, run once more: ${failed[*]}" >&2
  again=$(IFS=:; echo "${failed[*]}")
  under_wine "$binary" "--gtest_filter=$again"
done

echo "windows: the zip" >&2
(cd "$build" && cpack -G ZIP >/dev/null)
version=$(sed -n 's/^project(vellum_backup VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=$build/vellum-backup-$version-windows-x64.zip
[[ -f $zip ]] || { echo "windows: $zip was not made" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-windows.XXXXXX")
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
exe=$work/vellum-backup-$version-windows-x64/vellum-backup.exe
[[ -f $exe ]] || { echo "windows: the zip holds no vellum-backup.exe" >&2; exit 1; }
# Every DLL the executable loads must be one Windows ships or one in the zip.
for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p'); do
  case ${dll,,} in
    kernel32.dll | ntdll.dll | advapi32.dll | bcrypt.dll | shell32.dll | ole32.dll | user32.dll | ws2_32.dll | \
      msvcrt.dll | shlwapi.dll | userenv.dll | api-ms-win-*) ;;
    *) [[ -f $(dirname "$exe")/$dll ]] || { echo "windows: $dll is needed but not in the zip" >&2; exit 1; } ;;
  esac
done
help=$(wine "$exe" --help 2>&1) || { echo "windows: the zip's executable failed on --help: $help" >&2; exit 1; }
grep -q -- "--stdio" <<<"$help" || { echo "windows: --help did not list --stdio: $help" >&2; exit 1; }

echo "windows: passed in $((SECONDS - start)) s" >&2
