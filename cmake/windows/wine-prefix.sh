#!/bin/sh
# Makes the build's Wine profile (a WINEPREFIX of its own, never the user's)
# before anything runs in it, so that the first program run there neither
# waits for it nor hears Wine say it made one. Its output goes to a log
# beside it; the Wine server it started has ended when this returns.
#   wine-prefix.sh /path/to/build/wine
set -eu
prefix="$1"
rm -rf "$prefix"
mkdir -p "$prefix"
unset DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if ! { wineboot -i && wineserver -w; } >"$prefix.log" 2>&1; then
  cat "$prefix.log" >&2
  exit 1
fi
touch "$prefix/made"
