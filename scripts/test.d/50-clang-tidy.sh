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
printf '%s\n' "${files[@]}" | xargs -P2 -n1 "$tidy" -p build --quiet --warnings-as-errors='*' 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$' || true; }
