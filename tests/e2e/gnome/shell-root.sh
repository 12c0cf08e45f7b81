#!/bin/sh
# Runs as root, as the first process of a PID and mount namespace of its
# own (see session.sh): gnome-shell 43 takes a host with /run/systemd for
# one whose logind it must reach, and wants a system bus; so /run/systemd
# is hidden and a system bus of the namespace's own runs. Everything in
# the namespace ends with it. Arguments: session.sh's folder, the user id
# the session runs as, and its options.
set -u
# A minimal root (a Debian 13 one, say) may have neither folder.
mkdir -p /run/systemd /run/dbus
mount -t tmpfs tmpfs /run/systemd
mount -t tmpfs tmpfs /run/dbus
dbus-daemon --system --nofork --nopidfile >/dev/null 2>&1 &
for _ in $(seq 1 200); do
  [ -S /run/dbus/system_bus_socket ] && break
  sleep 0.01
done
here="$(cd "$(dirname "$0")" && pwd)"
exec setpriv --reuid="$2" --regid="$2" --clear-groups \
  dbus-run-session -- sh "$here/inside.sh" "$@"
