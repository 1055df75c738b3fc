#!/usr/bin/env bash
# Sets up, builds and runs every test: each stage in scripts/test.d runs in
# name order and any failure stops the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
source scripts/node-env.sh
start=$SECONDS
for stage in scripts/test.d/*.sh; do
  echo "== ${stage##*/}"
  begun=$SECONDS
  bash "$stage"
  echo "== ${stage##*/} passed in $((SECONDS - begun)) s"
done
echo "all test stages passed in $((SECONDS - start)) s"
