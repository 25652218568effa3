#!/usr/bin/env bash
# Runs build/win64/UtDormivel.exe under Wine against a demo data directory and
# setup record in a Wine prefix of its own (build/demo-prefix): on the display
# when there is one, otherwise under Xvfb, saving a screenshot of the window to
# build/UtDormivel-window.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=${UTD_BUILD_DIR:-build/win64}
exe=$build/UtDormivel.exe
if [ ! -f "$build/build.ninja" ]; then
  if [ -f scripts/build.sh ]; then
    bash scripts/build.sh
  else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  fi
fi
cmake --build "$build" -j "${JOBS:-2}" --target UtDormivel >/dev/null
# The test driver finds the window for the screenshot; without it the whole screen is taken.
cmake --build "$build" -j "${JOBS:-2}" --target utd_driver >/dev/null 2>&1 || true

export WINEPREFIX=${UTD_DEMO_PREFIX:-$root/build/demo-prefix}
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win64

xvfb_pid=
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  if [ -n "$xvfb_pid" ]; then
    wineserver -k 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  for n in $(seq 161 230); do
    [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] || break
  done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "preparing the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# Without a window manager Wine's virtual desktop draws the title bars.
if ((headless)); then
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
else
  wine reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f >/dev/null 2>&1 || true
fi

# The demo data directory: the four databases, built fragmented by the
# project's own database builder where they are not there yet.
data_windows='C:\Dormivel\Dati'
data=$WINEPREFIX/drive_c/Dormivel/Dati
mkdir -p "$data"
for name in Dormivel MirTan RX0417 TORVANE; do
  if [ ! -f "$data/$name.Mdb" ]; then
    bash scripts/demo_data.sh "$data"
    break
  fi
done
# The setup record: 423 bytes, the data directory in field 3 (offset 3, 180
# characters padded with spaces).
{ printf 'S01'; printf '%-180s' "$data_windows"; head -c 240 /dev/zero; } >"$WINEPREFIX/drive_c/SetUpDV.dat"
echo "data directory $data_windows ($data): $(cd "$data" && ls | tr '\n' ' ')"

if ((!headless)); then
  echo "running $exe on $DISPLAY"
  wine "$exe"
  exit $?
fi

echo "no display: running $exe under Xvfb on $DISPLAY"
wine "$exe" >/dev/null 2>&1 &
program_pid=$!
driver=$build/tests/e2e/utd_driver.exe
shot=${UTD_SCREENSHOT:-build/UtDormivel-window.png}
mkdir -p "$(dirname "$shot")"
if [ -f "$driver" ]; then
  report=$(wine "$driver" window 20000 2>/dev/null | tr -d '\r' || true)
  frame=$(printf '%s\n' "$report" | sed -n 's/^frame=//p')
  if [ -z "$frame" ]; then
    echo "the window did not appear" >&2
    exit 1
  fi
  IFS=, read -r x y w h <<<"$frame"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shot"
  echo "the window is up: screenshot saved to $shot"
  wine "$driver" click 103 >/dev/null 2>&1 || true  # "Esci"
  wait "$program_pid" || true
  program_pid=
else
  sleep 8
  import -window root "$shot"
  echo "screenshot of the screen saved to $shot"
fi
