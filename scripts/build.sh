#!/usr/bin/env bash
# Builds everything: native (build/native), native with sanitizers (build/asan),
# Windows x86_64 (build/win64) and i686 (build/win32).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}

configure() {  # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

configure build/native
configure build/asan -DUTD_SANITIZE=ON
configure build/win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
configure build/win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DUTD_REGISTER_TESTS=OFF

for dir in build/native build/asan build/win64 build/win32; do
  echo "== building $dir"
  cmake --build "$dir" -j "$jobs"
done
