# Sourced: a Wine prefix of the project's own that never asks to download anything.
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wine-prefix}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/.utd-ready" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  # The first program finishes setting the prefix up; wait for all of it.
  wine cmd /c exit >/dev/null 2>&1 || true
  wineserver -w || true
  touch "$WINEPREFIX/.utd-ready"
fi
