#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own. The layers,
# lowest first; each may include its own folder and the ones before it:
#
#   platform -> text -> store -> backup -> app -> cli | shell
#
# cli and shell are two front-ends on top of app; neither includes the other.
# Usage: scripts/check-layers.sh [SRC_DIR]   (default: src)
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}

rank() {
  case $1 in
    platform) echo 0 ;; text) echo 1 ;; store) echo 2 ;; backup) echo 3 ;; app) echo 4 ;;
    cli | shell) echo 5 ;;
    *) echo -1 ;;
  esac
}

bad=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  layer=${rel%%/*}
  own=$(rank "$layer")
  if ((own < 0)); then
    echo "check-layers: $rel is in no layer (src/$layer/ is not one of them)" >&2
    bad=1
    continue
  fi
  while IFS= read -r line; do
    n=${line%%:*}
    header=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$line")
    [[ $header == */* ]] || continue
    to=${header%%/*}
    other=$(rank "$to")
    ((other < 0)) && continue
    if ((other > own)) || { ((other == own)) && [[ $to != "$layer" ]]; }; then
      echo "check-layers: $rel:$n includes \"$header\": $layer may not include $to" >&2
      bad=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

if ((bad)); then
  exit 1
fi
echo "check-layers: every include runs downward"
