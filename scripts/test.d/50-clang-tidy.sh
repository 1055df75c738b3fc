#!/usr/bin/env bash
# clang-tidy over every source file of the core's layer libraries (the
# files that build/ compiles into vellum_platform ... vellum_app), with the checks in .clang-tidy. Any
# warning fails the stage. Needs build/compile_commands.json, which
# scripts/build.sh writes. Run it alone with: scripts/test.d/50-clang-tidy.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

# Debian 12's clang 19 is the first that reads libstdc++ 12's <expected>.
tidy=${CLANG_TIDY:-clang-tidy-19}
db=build/compile_commands.json
if [[ ! -f $db ]]; then
  echo "clang-tidy: $db is missing; run scripts/build.sh first" >&2
  exit 1
fi

# The core's files are those compiled into its layer libraries, whatever
# folders they grow; the desktop shell is left out.
mapfile -t files < <(sed -n -E 's#.*-o CMakeFiles/vellum_(platform|text|store|backup|app)\.dir/(.*)\.o .*#\2#p' "$db" |
  sort -u)
if ((${#files[@]} == 0)); then
  echo "clang-tidy: no core sources found in $db" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} files"
# clang prints a count of the warnings it suppressed in system headers
# for every file; only the findings are of interest.
# misc-include-cleaner stays a warning so that the symbols a file gets
# through another header can be dropped here; an include nothing uses
# ("is not used directly") fails the stage like any other finding.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
printf '%s\n' "${files[@]}" |
  xargs -P2 -n1 "$tidy" -p build --quiet --warnings-as-errors='*,-misc-include-cleaner' >"$report" 2>&1 || status=$?
# A finding is its "file:line:col: kind: text [check]" line with the source
# lines and notes under it; each is kept or dropped whole.
awk '
  /^[^ ].*:[0-9]+:[0-9]+: (warning|error): / { keep = ($0 !~ /no header providing .* is directly included/) }
  /^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$/ { next }
  /^Suppressed [0-9]+ warnings/ || /^Use -header-filter/ { next }
  keep { print }
' "$report" | tee "$report.kept"
unused=$(grep -c 'is not used directly' "$report.kept" || true)
rm -f "$report.kept"
if ((unused > 0)); then
  echo "clang-tidy: $unused include(s) nothing uses" >&2
  exit 1
fi
exit "$status"
