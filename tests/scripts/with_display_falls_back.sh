#!/bin/sh
# scripts/with-display (and so scripts/run) hands a command the session's
# desktop when one runs there, and a private Xvfb when DISPLAY and
# WAYLAND_DISPLAY name nothing that runs: a socket that is not there, one
# whose compositor is gone (its lock free), an X display without a server.
# It says so on standard error only when it falls back from a stale value.
#
#   with_display_falls_back.sh <source root>
set -eu
root=$1
scratch=$(mktemp -d)
holder=""
server=""
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0

# What the command sees: DISPLAY, WAYLAND_DISPLAY, and whether DISPLAY's
# socket is there.
# shellcheck disable=SC2016 # the command's shell expands them
report='d=${DISPLAY:-}; printf "%s|%s|" "$d" "${WAYLAND_DISPLAY:-}"
  if [ -S "/tmp/.X11-unix/X${d#:}" ]; then echo live; else echo none; fi'

# check NAME EXPECTED-OUTPUT EXPECTED-ERROR ENV...: runs with-display in a
# bare environment with the variables given. A "*" in the expected output
# stands for any private display.
check() {
  name=$1 want=$2 said=$3
  shift 3
  out=$(env -i PATH="$PATH" "$@" "$root/scripts/with-display" sh -c "$report" 2>"$scratch/err") ||
    { echo "$name: with-display failed: $(cat "$scratch/err")"; failures=$((failures + 1)); return; }
  # shellcheck disable=SC2254 # the expected output is a pattern
  case "$out" in
    $want) ;;
    *) echo "$name: the command saw '$out', not '$want'"; failures=$((failures + 1)) ;;
  esac
  if [ "$(cat "$scratch/err")" != "$said" ]; then
    echo "$name: standard error said '$(cat "$scratch/err")', not '$said'"
    failures=$((failures + 1))
  fi
}

# A display number with neither a socket nor a lock.
number=5990
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do
  number=$((number - 1))
done
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
  "$scratch/wayland-stale"
: >"$scratch/wayland-stale.lock"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
  "$scratch/wayland-live"
: >"$scratch/wayland-live.lock"
# A compositor holds its lock while it runs.
sh -c 'exec 9>"$1"; flock 9; exec sleep 60' sh "$scratch/wayland-live.lock" &
holder=$!
fallback=": nothing runs there; using a private X display instead"

check "nothing set" ':*|live' ""
check "no Wayland socket" ':*|live' "WAYLAND_DISPLAY=wayland-9$fallback" \
  WAYLAND_DISPLAY=wayland-9 XDG_RUNTIME_DIR="$scratch"
check "no runtime folder" ':*|live' "WAYLAND_DISPLAY=wayland-live$fallback" \
  WAYLAND_DISPLAY=wayland-live
check "a compositor gone" ':*|live' "WAYLAND_DISPLAY=$scratch/wayland-stale$fallback" \
  WAYLAND_DISPLAY="$scratch/wayland-stale"
check "no X server" ':*|live' "DISPLAY=:$number$fallback" DISPLAY=":$number"
check "both stale" ':*|live' \
  "WAYLAND_DISPLAY=$scratch/wayland-stale DISPLAY=:$number$fallback" \
  WAYLAND_DISPLAY="$scratch/wayland-stale" DISPLAY=":$number"
# Once the lock is held.
for _ in $(seq 1 1000); do flock -n "$scratch/wayland-live.lock" true || break; sleep 0.01; done
check "a compositor that runs" "|$scratch/wayland-live|none" "" \
  WAYLAND_DISPLAY="$scratch/wayland-live"

Xvfb -displayfd 3 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
server=$!
for _ in $(seq 1 1000); do [ -s "$scratch/display" ] && break; sleep 0.01; done
live=":$(cat "$scratch/display")"
check "an X server that runs" "$live|$scratch/wayland-stale|live" "" \
  DISPLAY="$live" WAYLAND_DISPLAY="$scratch/wayland-stale"

[ "$failures" -eq 0 ]
