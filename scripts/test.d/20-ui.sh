#!/usr/bin/env bash
# The page: type check, unit tests, then the browser tests against the real
# core (build/vellum-backup --stdio) in Debian's Chromium.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
if [[ ! -d node_modules ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run typecheck
npm test
npm run build
npm run test:e2e
