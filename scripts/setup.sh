#!/usr/bin/env bash
# Installs everything the build and the tests need. Safe to run again: it
# only calls apt-get and npm when something is actually missing.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git dpkg-dev file
  nlohmann-json3-dev libcli11-dev libicu-dev libgtest-dev googletest libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libglib2.0-dev-bin libx11-dev
  xvfb xauth dbus dbus-x11 x11-apps x11-utils xdotool trayer imagemagick
  fonts-noto-cjk
  libsqlite3-dev libxxhash-dev xxhash sqlite3
  clang clang-tidy clang-format libclang-rt-14-dev
  clang-19 clang-tidy-19 clang-format-19 libclang-rt-19-dev
  chromium
  nodejs npm
  hyperfine rsync time tzdata
  acl attr dosfstools
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  # nodejs/npm may come from elsewhere on a developer machine; trust the binaries.
  if [[ $p == nodejs ]] && command -v node >/dev/null; then continue; fi
  if [[ $p == npm ]] && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's build tools (Vite 8, Vitest 4) need Node.js 20.19 or newer, and
# Debian 12's own is 18. An older one gets a current Node.js beside the
# project, in .tools/node, from the npm registry's node-linux-<arch>
# package; the scripts put it first on PATH (scripts/node-env.sh).
node_is_recent() {
  node -e 'const [a, b] = process.versions.node.split(".").map(Number);
           process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' 2>/dev/null
}
source scripts/node-env.sh
if [[ -n "${VELLUM_FORCE_OWN_NODE:-}" ]] || ! node_is_recent; then
  if [[ ! -x .tools/node/bin/node ]] || [[ -n "${VELLUM_FORCE_OWN_NODE:-}" ]]; then
    arch=$(node -p process.arch)
    echo "setup: fetching node-linux-$arch@22 from the npm registry (the page's tools need Node.js 20.19 or newer; found $(node --version))" >&2
    rm -rf .tools/node .tools/node-download
    mkdir -p .tools/node-download
    (cd .tools/node-download && npm pack "node-linux-$arch@22" --silent >/dev/null && tar xzf node-linux-*.tgz)
    mv .tools/node-download/package .tools/node
    rm -rf .tools/node-download
  fi
  source scripts/node-env.sh
  node_is_recent || { echo "setup: no Node.js 20.19 or newer could be set up" >&2; exit 1; }
fi

if [[ -f ui/package-lock.json ]]; then
  if [[ ! -d ui/node_modules ]] || [[ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
