#!/usr/bin/env bash
# Unit and integration tests of the core and the headless bridge.
set -euo pipefail
cd "$(dirname "$0")/../.."
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300
