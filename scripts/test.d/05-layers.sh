#!/usr/bin/env bash
# The include direction of the layers: the source tree passes, and a copy
# with one upward include planted in it must fail (so the check can fail).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/check-layers.sh src

planted=$(mktemp -d "${TMPDIR:-/tmp}/vellum-layers.XXXXXX")
trap 'rm -rf "$planted"' EXIT
cp -r src "$planted/src"
printf '#include "app/commands/command_table.h"\n' >>"$planted/src/backup/engine.h"
if bash scripts/check-layers.sh "$planted/src" 2>"$planted/out.txt"; then
  echo "layers: an upward include (backup -> app) went unnoticed" >&2
  exit 1
fi
grep -q 'backup/engine.h:.*"app/commands/command_table.h": backup may not include app' "$planted/out.txt" || {
  echo "layers: the planted include was not the one reported:" >&2
  cat "$planted/out.txt" >&2
  exit 1
}
# The same from a file in one of the layer's own folders.
printf '#include "app/commands/command_table.h"\n' >>"$planted/src/backup/plan/plan_walk.cpp"
if bash scripts/check-layers.sh "$planted/src" 2>"$planted/out.txt"; then
  echo "layers: an upward include in src/backup/plan/ went unnoticed" >&2
  exit 1
fi
grep -q 'backup/plan/plan_walk.cpp:.*"app/commands/command_table.h": backup may not include app' "$planted/out.txt" || {
  echo "layers: the planted include in src/backup/plan/ was not the one reported:" >&2
  cat "$planted/out.txt" >&2
  exit 1
}
echo "layers: a planted upward include is caught"
