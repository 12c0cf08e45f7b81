#!/bin/sh
# A private headless GNOME session for the end-to-end tests: PipeWire and
# WirePlumber (mutter's screen casts need them), then mutter with one virtual
# monitor, all under a D-Bus session bus of their own, as an unprivileged
# user (nobody, when called as root).
#
# Usage: session.sh FOLDER [ibus] [two-monitors] [no-pipewire] [shell]
#
# With "ibus" an IBus daemon runs in the session as well, as on a desktop
# with an input method; with "two-monitors" mutter has a second monitor of
# 1024x768 to the right of the first; with "no-pipewire" neither PipeWire
# nor WirePlumber runs, so no screen cast starts; with "shell" (as root only) the
# compositor is gnome-shell, which starts IBus itself, run in namespaces of
# its own (shell-root.sh). FOLDER must exist. Once the compositor answers on the bus and on its
# Wayland socket, FOLDER/run/env holds the session's variables, one NAME=value a
# line (DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
# KESTRUM_SESSION_USER). The session lives until this script's standard
# input ends or it is signalled; then every process of the session ends with
# it, whatever state the tests left it in: they all run in one process group
# of their own, which is killed as a whole.
set -u
folder="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"
runtime="$folder/run"
mkdir -m 0700 "$runtime"
chmod 0711 "$folder"
# Windows appear and go full screen at once: no animation moves a window
# under the pointer while a test clicks it. Keys do not repeat: a client
# that a busy machine keeps from reading a release for the repeat delay
# would repeat the key itself.
mkdir -p "$runtime/config/glib-2.0/settings"
printf '%s\n' '[org/gnome/desktop/interface]' 'enable-animations=false' \
  '[org/gnome/desktop/peripherals/keyboard]' 'repeat=false' \
  >"$runtime/config/glib-2.0/settings/keyfile"
# Under root the session runs as nobody; otherwise as the caller.
as_user="env"
user_id="$(id -u)"
if [ "$user_id" -eq 0 ]; then
  chown -R 65534:65534 "$runtime"
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
  user_id=65534
fi

group=""
finish() {
  trap - EXIT INT TERM HUP
  if [ -n "$group" ]; then
    kill -TERM "-$group" 2>/dev/null
    # What ignores the polite signal gets the other one.
    for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
      kill -0 "-$group" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "-$group" 2>/dev/null
  fi
  exit 0
}
trap finish EXIT INT TERM HUP

# setsid: the session is a process group of its own, led by dbus-run-session
# (or, for gnome-shell, by unshare, whose namespaces end with it).
case " $* " in
  *" shell "*) launch="unshare --mount --propagation private --pid --fork --kill-child
      --mount-proc sh $here/shell-root.sh" ;;
  *) launch="$as_user dbus-run-session -- sh $here/inside.sh" ;;
esac
# shellcheck disable=SC2086 # $launch is a command and its options, word by word
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
  XDG_CONFIG_HOME="$runtime/config" LANG=C.UTF-8 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=keyfile \
  setsid $launch "$folder" "$user_id" "$@" </dev/null >"$folder/session.log" 2>&1 &
group=$!

# Up to 30 s for the session to come up on a loaded machine.
for _ in $(seq 1 600); do
  [ -s "$runtime/env" ] && break
  kill -0 "$group" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$runtime/env" ]; then
  cat "$folder/session.log" "$runtime"/*.log >&2 2>/dev/null
  exit 1
fi
# gnome-shell's session has namespaces of its own, and its programs run in
# them (IBus, for one, names its daemon by a process id of the namespace):
# the command that enters them, for the session's clients, with the root
# they see (entering a mount namespace leaves a chroot otherwise).
case " $* " in
  *" shell "*)
    init="$(cat "/proc/$group/task/$group/children" 2>/dev/null)"
    echo "nsenter --target ${init%% *} --pid --mount --root" >"$folder/enter" ;;
esac
echo ready
# Until the caller closes our input (or dies, which closes it too).
cat >/dev/null
