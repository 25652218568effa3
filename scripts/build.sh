#!/usr/bin/env bash
# Builds the given configurations (default: all of them):
#   native  build/native  the Linux build (jetdb, benchmarks)
#   asan    build/asan    the Linux build with AddressSanitizer and UndefinedBehaviorSanitizer
#   win64   build/win64   Windows x86_64 (UtDormivel.exe, jetdb.exe, tests run under Wine)
#   win32   build/win32   Windows i686: the program and jetdb, built and linked (these
#                         machines cannot run it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
configs=("$@")
((${#configs[@]})) || configs=(native asan win64 win32)

for config in "${configs[@]}"; do
  dir=build/$config
  type=RelWithDebInfo
  targets=()
  case $config in
    native) args=() ;;
    asan) args=(-DUTD_SANITIZE=ON) ;;
    win64) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"); type=Release ;;
    # What ships for 32-bit Windows; its tests cannot run on these machines.
    win32) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DUTD_REGISTER_TESTS=OFF); type=Release
           targets=(--target UtDormivel jetdb) ;;
    *) echo "unknown configuration: $config" >&2; exit 2 ;;
  esac
  echo "== building $dir"
  # -O2 for release builds: mingw's -O3 trips a false -Wrestrict in libstdc++.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=$type -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "${args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
done
