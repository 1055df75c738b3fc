#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under Wine need: the
# mingw-w64 compiler with POSIX threads (std::jthread, std::mutex), Wine to
# run the test binaries, zip for the package, and the host's ICU for the
# case table generated at build time. Safe to run again: it only calls
# apt-get when something is missing. Not part of scripts/setup.sh, so the
# Linux build never pulls the cross toolchain in.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine wine64
  googletest libicu-dev cmake zip unzip
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup-windows: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # Another install may hold dpkg's lock for a while (a shared CI machine).
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Wine prefix is made on first use by the test stage; nothing to do here.
command -v x86_64-w64-mingw32-g++-posix >/dev/null \
  || { echo "setup-windows: x86_64-w64-mingw32-g++-posix is missing after the install" >&2; exit 1; }
command -v wine >/dev/null || { echo "setup-windows: wine is missing after the install" >&2; exit 1; }
