#!/usr/bin/env bash
# Builds everything and runs the program under Wine (under Xvfb, with a
# screenshot, where there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x scripts/run_program.sh ]; then
  exec bash scripts/run_program.sh
fi
echo "built: build/native/jetdb, build/win64/UtDormivel.exe, build/win32/UtDormivel.exe"
