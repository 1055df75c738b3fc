#!/usr/bin/env bash
# Sets up, builds and starts the desktop program. Without a display (a bare
# server or container) it starts inside a virtual one so that it still runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec ./build/vellum-backup "$@"
fi
echo "run.sh: no display found; starting inside a virtual X server (xvfb-run)" >&2
exec xvfb-run -a dbus-run-session -- ./build/vellum-backup "$@"
