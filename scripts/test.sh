#!/usr/bin/env bash
# Builds and runs every test: native tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows x86_64 tests under Wine, and the fuzzer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh asan win64 win32

status=0
echo "== native tests (sanitizers)"
ctest --test-dir build/asan --output-on-failure -j 2 || status=1

echo "== Windows x86_64 tests (Wine)"
# Wine's desktop process wants a display: give it one where there is none.
xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
  display=:$((90 + RANDOM % 60))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
fi
source scripts/wine-env.sh
wineserver -p 600 || true  # one Wine server for the whole run
# Start Wine's services now: started by a test, they would hold its output
# pipe open and CTest would wait for them.
wine cmd /c exit >/dev/null 2>&1 || true
ctest --test-dir build/win64 --output-on-failure -j 2 || status=1
wineserver -k || true
[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true

if [ -x fuzz/run.sh ]; then
  echo "== fuzzing"
  bash fuzz/run.sh build/fuzz "${FUZZ_SECONDS:-60}" || status=1
fi
exit $status
