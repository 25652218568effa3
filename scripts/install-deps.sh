#!/usr/bin/env bash
# Installs what the builds and tests need on a fresh Debian machine (as root).
set -euo pipefail

packages=(build-essential cmake ninja-build googletest clang libclang-rt-14-dev
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix
  wine wine64 xvfb x11-apps imagemagick xdotool mdbtools xz-utils time
  nlohmann-json3-dev libxxhash-dev libcli11-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# Node.js may come from elsewhere than Debian: take it where it is.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The independent reader used by the cross-checks.
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$root/tests/crosscheck/package.json" ] && [ ! -d "$root/tests/crosscheck/node_modules" ]; then
  (cd "$root/tests/crosscheck" && npm ci --no-audit --no-fund --loglevel=error)
fi
