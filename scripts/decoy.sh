# A decoy desktop for the tests to ignore: the tests are run as if from a
# terminal in a desktop session, and whatever reaches that desktop fails the
# run. The desktop is an Xvfb that logs every client it takes (-audit), and
# listening sockets where the compositor (WAYLAND_DISPLAY in XDG_RUNTIME_DIR)
# and the session bus (DBUS_SESSION_BUS_ADDRESS) would be, which note every
# connection with the process that made it. Nothing is sent to any client, so
# a test that did connect would also hang or fail on its own.
# shellcheck shell=bash

# The listener behind the decoy compositor and bus: one line per connection,
# "<socket> <pid> <command line>", in the log given.
decoy_listener='
import os, select, socket, struct, sys
log = open(sys.argv[1], "a", buffering=1)
listeners = {}
for path in sys.argv[2:]:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.listen(64)
    listeners[s] = path
open(sys.argv[1] + ".ready", "w").close()
held = []
while True:
    for s in select.select(list(listeners), [], [])[0]:
        conn, _ = s.accept()
        pid = struct.unpack("3i", conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0]
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            command = "?"
        log.write("%s %d %s\n" % (os.path.basename(listeners[s]), pid, command))
        held.append(conn)
'

# Runs the command (a function of the calling script, or a program) with
# DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS
# naming the decoys; fails, naming each connection, when anything connected
# to one of them, and with the command's status otherwise.
with_decoy_desktop() {
  local dir status=0 xvfb listener touched line
  dir="$(mktemp -d)"
  chmod 0700 "$dir"
  Xvfb -displayfd 5 -audit 4 -nolisten tcp -screen 0 640x480x24 5>"$dir/display" \
    2>"$dir/x.log" &
  xvfb=$!
  python3 -c "$decoy_listener" "$dir/connections" "$dir/wayland-0" "$dir/bus" &
  listener=$!
  for _ in $(seq 1 500); do
    [ -s "$dir/display" ] && [ -e "$dir/connections.ready" ] && break
    sleep 0.01
  done
  if [ ! -s "$dir/display" ] || [ ! -e "$dir/connections.ready" ]; then
    echo "the decoy desktop did not start" >&2
    kill "$xvfb" "$listener" 2>/dev/null || true
    wait "$xvfb" "$listener" 2>/dev/null || true
    rm -rf "$dir"
    return 1
  fi
  (
    DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"
    export DISPLAY WAYLAND_DISPLAY=wayland-0 XDG_RUNTIME_DIR="$dir" \
      DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
    "$@"
  ) || status=$?
  kill "$xvfb" "$listener" 2>/dev/null || true
  wait "$xvfb" "$listener" 2>/dev/null || true
  touched="$( { grep -h ' connected from ' "$dir/x.log" | sed 's/^AUDIT: [^:]*:[^:]*:[^:]*: [0-9]*: /X /'
    cat "$dir/connections" 2>/dev/null; } || true)"
  rm -rf "$dir"
  if [ -n "$touched" ]; then
    echo "the caller's desktop was reached by:"
    while IFS= read -r line; do echo "   $line"; done <<<"$touched"
    return 1
  fi
  return "$status"
}
