#!/bin/sh
# Runs inside the session's own bus (see session.sh): starts the services and
# the compositor, writes the session's variables once both answer, and lives
# as long as the compositor does. Arguments: the session's folder (unused
# here), the user id it runs as, and the options of session.sh.
set -u
user_id="$2"
shift 2
input_method=""
media=pipewire
program=mutter
monitors="--virtual-monitor 1280x800"
for option in "$@"; do
  case "$option" in
    ibus) input_method=ibus ;;
    two-monitors) monitors="$monitors --virtual-monitor 1024x768" ;;
    # No screen cast can start: only an emulated-input server moves the
    # pointer then.
    no-pipewire) media="" ;;
    # gnome-shell starts IBus itself.
    shell) program=gnome-shell input_method=shell-ibus ;;
  esac
done
runtime="$XDG_RUNTIME_DIR"
if [ -n "$media" ]; then
  pipewire >"$runtime/pipewire.log" 2>&1 &
  wireplumber >"$runtime/wireplumber.log" 2>&1 &
fi
# shellcheck disable=SC2086 # each option and its value a word of its own
"$program" --headless --wayland --no-x11 $monitors \
  --wayland-display=wayland-kestrum >"$runtime/mutter.log" 2>&1 &
compositor=$!
if [ "$input_method" = ibus ]; then
  WAYLAND_DISPLAY=wayland-kestrum ibus-daemon --panel=disable --xim=false \
    >"$runtime/ibus.log" 2>&1 &
fi
# IBus answers once its address is written.
input_method_ready() {
  [ -z "$input_method" ] || [ -n "$(find "$XDG_CONFIG_HOME/ibus/bus" -type f 2>/dev/null)" ]
}
for _ in $(seq 1 600); do
  if [ -S "$runtime/wayland-kestrum" ] && input_method_ready &&
    gdbus introspect --session --dest org.gnome.Mutter.RemoteDesktop \
      --object-path /org/gnome/Mutter/RemoteDesktop >/dev/null 2>&1 &&
    gdbus introspect --session --dest org.gnome.Mutter.ScreenCast \
      --object-path /org/gnome/Mutter/ScreenCast >/dev/null 2>&1; then
    {
      echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
      echo "WAYLAND_DISPLAY=wayland-kestrum"
      echo "XDG_RUNTIME_DIR=$runtime"
      echo "KESTRUM_SESSION_USER=$user_id"
      echo "XDG_CONFIG_HOME=$XDG_CONFIG_HOME"
      echo "GSETTINGS_BACKEND=keyfile"
    } >"$runtime/env.part"
    mv "$runtime/env.part" "$runtime/env"
    break
  fi
  kill -0 "$compositor" 2>/dev/null || exit 1
  sleep 0.05
done
wait "$compositor"
