#!/bin/sh
# scripts/decoy-desktop passes a command that leaves the decoy desktop alone
# and fails one that reaches its display, its compositor or its session bus,
# naming what connected.
#
#   decoy_desktop_catches.sh <source root>
# shellcheck disable=SC2016 # the commands' own shell expands them
set -eu
root=$1
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# check NAME WANTED-STATUS WANTED-WORD COMMAND: runs the command under the
# decoy; the status must be the one wanted, and its output name the word.
check() {
  name=$1 want=$2 word=$3
  shift 3
  status=0
  "$root/scripts/decoy-desktop" sh -c "$1" >"$scratch/out" 2>&1 || status=$?
  if [ "$status" -ne "$want" ]; then
    echo "$name: status $status, not $want:"
    cat "$scratch/out"
    failures=$((failures + 1))
  elif [ -n "$word" ] && ! grep -q "$word" "$scratch/out"; then
    echo "$name: the report does not name '$word':"
    cat "$scratch/out"
    failures=$((failures + 1))
  fi
}

connect='import os, socket, sys; s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])'
check "untouched" 0 "" 'test -n "$DISPLAY" && test -n "$WAYLAND_DISPLAY" && true'
check "the command's own status" 3 "" 'exit 3'
check "X display" 1 "client 1 connected" \
  "python3 -c 'import socket, os; s = socket.socket(socket.AF_UNIX); s.connect(\"/tmp/.X11-unix/X\" + os.environ[\"DISPLAY\"][1:]); s.send(bytes([0x6c, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0])); s.recv(8)'"
check "compositor" 1 "^   wayland-0 [0-9]" \
  "python3 -c '$connect' \"\$XDG_RUNTIME_DIR/\$WAYLAND_DISPLAY\""
check "session bus" 1 "^   bus [0-9]" \
  "python3 -c '$connect' \"\${DBUS_SESSION_BUS_ADDRESS#unix:path=}\""
[ "$failures" -eq 0 ]
