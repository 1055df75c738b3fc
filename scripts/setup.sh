#!/usr/bin/env bash
# Installs everything the build and the tests need. Safe to run again: it
# only calls apt-get and npm when something is actually missing.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git
  nlohmann-json3-dev libcli11-dev libicu-dev libgtest-dev googletest
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libglib2.0-dev-bin libx11-dev
  xvfb xauth dbus dbus-x11 x11-apps x11-utils xdotool trayer imagemagick
  fonts-noto-cjk
  clang clang-tidy clang-format libclang-rt-14-dev
  clang-19 clang-tidy-19 clang-format-19 libclang-rt-19-dev
  chromium
  nodejs npm
  hyperfine rsync time tzdata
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

if [[ -f ui/package-lock.json ]]; then
  if [[ ! -d ui/node_modules ]] || [[ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
