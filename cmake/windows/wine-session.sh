#!/bin/sh
# Starts or stops the desktop of the Windows tests that need one: a private
# Xvfb (never the caller's display) and a Wine server kept running for the
# build's Wine profile, so that each test program starts in a fraction of a
# second. The display is written where cmake/windows/wine-run finds it.
#   wine-session.sh start|stop /path/to/build
set -eu
action="$1"
build="$(cd "$2" && pwd)"
export WINEPREFIX="$build/wine" WINEDEBUG=-all
case "$action" in
start)
  "$0" stop "$build"
  Xvfb -displayfd 5 -noreset -nolisten tcp -screen 0 1280x1024x24 -extension GLX \
    5>"$build/wine-display.new" </dev/null >"$build/wine-xvfb.log" 2>&1 &
  echo $! >"$build/wine-xvfb.pid"
  for _ in $(seq 1 500); do
    [ -s "$build/wine-display.new" ] && break
    sleep 0.01
  done
  [ -s "$build/wine-display.new" ] || { cat "$build/wine-xvfb.log"; exit 1; }
  echo ":$(tr -d '[:space:]' <"$build/wine-display.new")" >"$build/wine-display"
  rm -f "$build/wine-display.new"
  # The server, Wine's services and its desktop process start here, with
  # nothing of a test's: whatever they hold open would keep that test
  # running in CTest's eyes for as long as they live.
  export DISPLAY
  DISPLAY="$(cat "$build/wine-display")"
  unset WAYLAND_DISPLAY WAYLAND_SOCKET
  wineserver -p </dev/null >/dev/null 2>&1
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot </dev/null >/dev/null 2>&1
  ;;
stop)
  # Ends every Wine process of the profile and waits until the server is
  # gone, so that a new one can start.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  if [ -f "$build/wine-xvfb.pid" ]; then
    kill "$(cat "$build/wine-xvfb.pid")" 2>/dev/null || true
    rm -f "$build/wine-xvfb.pid"
  fi
  rm -f "$build/wine-display" "$build/wine-display.new"
  ;;
esac
