# Shared by the scripts: what each purpose installs, quiet installation, the
# build, and a private X display.
# shellcheck shell=bash

# Found with as few processes as can be: the cost of this file counts in
# every scripts/run.
scripts="${BASH_SOURCE[0]%/*}"
[ "$scripts" != "${BASH_SOURCE[0]}" ] || scripts=.
root="$(cd "$scripts/.." && pwd)"
build="${KESTRUM_BUILD:-$root/build}"
# How many compilers and tests run at once; empty lets Ninja and CTest choose
# (on a shared machine, KESTRUM_JOBS=4 keeps a share for the others).
jobs="${KESTRUM_JOBS:-}"

# Debian packages, one list per purpose. scripts/run installs only what
# building and running the agent needs, and making its Debian package (file
# and dpkg-dev, which cpack asks for the libraries it links); scripts/test
# adds the test lists, and bench/ its own. A new purpose is one list here,
# named where it is needed.
debian_run_packages=(g++ cmake ninja-build pkg-config nlohmann-json3-dev libutf8proc-dev
  libx11-dev libxtst-dev libwayland-dev libxkbcommon-dev wayland-protocols
  plasma-wayland-protocols libglib2.0-dev libibus-1.0-dev xvfb file dpkg-dev)
debian_test_packages=(libgtest-dev libxi-dev clang man-db groff-base
  python3 nodejs unicode-data shellcheck)
debian_x11_apps_packages=(xterm xfonts-base python3-tk python3-gi gir1.2-gtk-3.0 x11-xkb-utils)
# Wayland: sway (with Xwayland, for xterm under it), foot, a Qt text edit on
# Wayland, and phoc, a compositor whose seat appears only with a device.
debian_wayland_packages=(sway foot fonts-dejavu-core xwayland python3-pyqt5 qtwayland5 phoc)
# A private headless GNOME session: mutter (and gnome-shell, for IBus as a
# desktop runs it), the PipeWire its screen casts need, a bus of its own,
# IBus with its GTK module, and the GTK 3 view and foot that the tests
# check. Installed without what they only recommend (a media stack and
# GTK 4 that the tests never start), which would more than double it
# (ensure_gnome_packages).
debian_gnome_packages=(mutter gnome-shell pipewire wireplumber dbus-daemon libglib2.0-bin
  util-linux ibus ibus-gtk3 python3-gi gir1.2-gtk-3.0 foot fonts-dejavu-core)
# KWin, a Qt and a GTK text field natively on Wayland, and foot, for the KDE
# tests; they come without what they recommend, which would be the whole of
# Plasma.
debian_kde_packages=(kwin-wayland qtwayland5 python3-pyqt5 python3-gi gir1.2-gtk-3.0 foot
  fonts-dejavu-core dbus-daemon)
# The Debian 13 root of the tests of newer desktops (tests/e2e/debian13/run),
# installed inside it without what they only recommend: what building the
# agent and its GNOME tests needs there, libei for the emulated-input route
# (and libeis for its unit tests' server),
# the GNOME session of the tests with mutter and gnome-shell 48, and the KDE
# one with KWin 6 and its EIS interface (kwin-common). The host needs
# debootstrap to make it.
debian_debian13_desktop_packages=(g++ cmake ninja-build pkg-config nlohmann-json3-dev libutf8proc-dev
  libx11-dev libxtst-dev libxi-dev libwayland-dev libxkbcommon-dev wayland-protocols
  librust-wayland-protocols-wlr-dev libglib2.0-dev libibus-1.0-dev libei-dev libeis-dev
  libgtest-dev plasma-wayland-protocols
  "${debian_gnome_packages[@]}"
  "${debian_kde_packages[@]}" kwin-common)
debian_debian13_root_packages=(debootstrap)
debian_macos_check_packages=(libgnustep-base-dev libgnustep-gui-dev libblocksruntime-dev)
debian_bench_packages=(xdotool)
# The Windows build: the -posix mingw-w64 C++ compiler (the only one with
# std::thread), and Wine to run what it builds; utf8proc and GoogleTest for
# Windows are built from Debian's sources by the build itself (dpkg-dev, a
# test package, unpacks the first).
debian_windows_packages=(g++-mingw-w64-x86-64-posix wine wine64)

homebrew_run_packages=(cmake ninja pkgconf nlohmann-json utf8proc)
homebrew_test_packages=(googletest)

# Where the package manager's output goes; shown only when it fails.
packages_log="$build/packages.log"
# The package lists found installed since dpkg's database last changed, one
# per line: while it holds, a run asks dpkg nothing at all.
packages_stamp="$build/packages.stamp"
dpkg_database=/var/lib/dpkg/status

# Whether the list was found installed and dpkg has changed nothing since.
recorded_installed() {
  local wanted="$*" line
  [ "$packages_stamp" -nt "$dpkg_database" ] || return 1
  while IFS= read -r line; do
    [ "$line" = "$wanted" ] && return 0
  done <"$packages_stamp"
  return 1
}

record_installed() {
  mkdir -p "$build" 2>/dev/null || return 0
  if [ "$packages_stamp" -nt "$dpkg_database" ]; then
    echo "$*" >>"$packages_stamp"
  else
    echo "$*" >"$packages_stamp"
  fi 2>/dev/null || true
}

# The packages named that dpkg does not have installed, one per line, from a
# single query: no per-package process, and nothing that needs the network.
missing_debian_packages() {
  local -A installed=()
  local status name
  while read -r status name; do
    # The second letter of the abbreviated status is "i" once unpacked and
    # configured, whatever was asked for it (install, hold).
    [ "${status:1:1}" = i ] && installed[$name]=1
  done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$@" 2>/dev/null)
  for name in "$@"; do
    [ -n "${installed[$name]:-}" ] || echo "$name"
  done
}

as_root() {
  if [ "$EUID" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# "1 package", "14 packages".
count_of() {
  if [ "$1" -eq 1 ]; then echo "1 $2"; else echo "$1 $2s"; fi
}

# Installs whichever of the packages is missing, for the purpose named (as in
# "installing 14 packages for building and running..."). One line on standard
# error says what; apt's output goes to the log, shown only when it fails.
# Options before the packages (--no-install-recommends) go to apt-get install.
install_debian_packages() {
  local purpose="$1" options=()
  shift
  while [ "${1:-}" != "${1#-}" ]; do options+=("$1"); shift; done
  recorded_installed "$@" && return 0
  local missing
  mapfile -t missing < <(missing_debian_packages "$@")
  if [ ${#missing[@]} -eq 0 ]; then
    record_installed "$@"
    return 0
  fi
  local install=(apt-get install -y -q "${options[@]}" "${missing[@]}")
  if [ "$EUID" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "kestrum needs $(count_of ${#missing[@]} package) for $purpose and there is no sudo;" \
      "as root, run: apt-get update && ${install[*]}" >&2
    return 1
  fi
  echo "installing $(count_of ${#missing[@]} package) for $purpose..." >&2
  mkdir -p "$(dirname "$packages_log")"
  if ! { as_root apt-get update -q && as_root env DEBIAN_FRONTEND=noninteractive "${install[@]}"; } \
      </dev/null >"$packages_log" 2>&1; then
    cat "$packages_log" >&2
    echo "installing packages for $purpose failed (log: $packages_log)" >&2
    return 1
  fi
  record_installed "$@"
}

# A formula counts as present when Homebrew has it (every installed formula
# has its link in opt, which costs no process to look at), or, for the build
# tools, when the tool is already on the PATH from elsewhere.
homebrew_has() {
  [ -n "$homebrew_prefix" ] && [ -d "$homebrew_prefix/opt/$1" ] && return 0
  case "$1" in
    cmake | ninja) command -v "$1" >/dev/null ;;
    pkgconf) command -v pkg-config >/dev/null ;;
    *) return 1 ;;
  esac
}

# Installs whichever of the formulae is missing, as quietly as the Debian
# packages: one line, and Homebrew's output only when it fails.
install_homebrew_packages() {
  local purpose="$1" missing=() package homebrew_prefix="${HOMEBREW_PREFIX:-}"
  shift
  if [ -z "$homebrew_prefix" ] && command -v brew >/dev/null; then
    homebrew_prefix="$(brew --prefix)"
  fi
  for package in "$@"; do
    homebrew_has "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v brew >/dev/null; then
    echo "kestrum needs Homebrew to install, for $purpose: ${missing[*]}" >&2
    return 1
  fi
  echo "installing $(count_of ${#missing[@]} formula) for $purpose..." >&2
  mkdir -p "$(dirname "$packages_log")"
  if ! brew install "${missing[@]}" </dev/null >"$packages_log" 2>&1; then
    cat "$packages_log" >&2
    echo "installing formulae for $purpose failed (log: $packages_log)" >&2
    return 1
  fi
}

# libFuzzer comes with the compiler runtime of clang's own version, which
# clang only recommends.
install_fuzzer_runtime() {
  command -v clang >/dev/null && command -v dpkg-query >/dev/null || return 0
  local major
  major="$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)"
  [ -z "$major" ] || install_debian_packages "fuzzing" "libclang-rt-$major-dev"
}

# Installs what building and running the agent needs. What the agent needs
# comes without the packages that are only recommended, so that a first run
# stays small.
ensure_run_packages() {
  if [[ $OSTYPE == darwin* ]]; then
    install_homebrew_packages "building and running" "${homebrew_run_packages[@]}"
  elif command -v dpkg-query >/dev/null; then
    install_debian_packages "building and running" --no-install-recommends \
      "${debian_run_packages[@]}"
  fi
}

# The packages of one purpose on one system; a purpose this system needs
# nothing for has none. A new purpose is a list above and a line here.
packages_for() {
  case "$1:$2" in
    debian:run) list+=("${debian_run_packages[@]}") ;;
    debian:test) list+=("${debian_test_packages[@]}") ;;
    debian:x11_apps) list+=("${debian_x11_apps_packages[@]}") ;;
    debian:wayland) list+=("${debian_wayland_packages[@]}") ;;
    debian:kde) list+=("${debian_kde_packages[@]}") ;;
    debian:macos_check) list+=("${debian_macos_check_packages[@]}") ;;
    debian:bench) list+=("${debian_bench_packages[@]}") ;;
    debian:debian13_root) list+=("${debian_debian13_root_packages[@]}") ;;
    debian:debian13_desktop) list+=("${debian_debian13_desktop_packages[@]}") ;;
    debian:windows) list+=("${debian_windows_packages[@]}") ;;
    homebrew:run) list+=("${homebrew_run_packages[@]}") ;;
    homebrew:test) list+=("${homebrew_test_packages[@]}") ;;
  esac
}

# Installs what the named purposes need on top of building and running, in
# one go, saying what for: ensure_packages "testing" test x11_apps. The tools
# and applications come with what they recommend (fonts, themes), as on a
# desktop.
ensure_packages() {
  ensure_run_packages || return 1
  local what="$1" system=debian purpose list=()
  shift
  if [[ $OSTYPE == darwin* ]]; then
    system=homebrew
  elif ! command -v dpkg-query >/dev/null; then
    return 0
  fi
  for purpose in "$@"; do
    packages_for "$system" "$purpose"
  done
  [ ${#list[@]} -gt 0 ] || return 0
  if [ $system = homebrew ]; then
    install_homebrew_packages "$what" "${list[@]}"
  else
    install_debian_packages "$what" "${list[@]}"
  fi
}

# Installs the GNOME session of the tests, on Debian.
ensure_gnome_packages() {
  command -v dpkg-query >/dev/null || return 0
  install_debian_packages "the GNOME session of the tests" --no-install-recommends \
    "${debian_gnome_packages[@]}"
}

# Configures (once) with a preset of CMakePresets.json and builds into its
# folder under the build root (build/<preset>). The build's own chatter goes to a log that is shown only when it fails, so
# that a parent reading kestrum's output sees nothing else. Ninja is called
# directly: on a built tree that is half the time of going through CMake.
build_into() {
  local preset="$1" dir="$build/$1"
  mkdir -p "$dir"
  local log="$dir/build.log"
  if ! { [ -f "$dir/build.ninja" ] || cmake -S "$root" --preset "$preset" -B "$dir"; } >"$log" 2>&1 ||
    ! ninja -C "$dir" ${jobs:+-j "$jobs"} >>"$log" 2>&1; then
    cat "$log" >&2
    return 1
  fi
}

# Starts a private Xvfb on a display number it picks itself (one no other
# server holds), with any further options of Xvfb, waits until it accepts
# clients, exports DISPLAY and stops the server when the calling script
# exits. -noreset keeps it from resetting whenever its last client leaves.
start_private_xvfb() {
  local dir
  dir="$(mktemp -d)"
  Xvfb -displayfd 5 -noreset -nolisten tcp -screen 0 1280x1024x24 "$@" \
    5>"$dir/display" 2>"$dir/log" &
  xvfb_pid=$!
  xvfb_dir="$dir"
  trap stop_private_servers EXIT
  for _ in $(seq 1 500); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$dir/log" >&2; return 1; }
    sleep 0.01
  done
  [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; return 1; }
  DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"
  export DISPLAY
}

stop_private_xvfb() {
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
  [ -n "${xvfb_dir:-}" ] && rm -rf "$xvfb_dir"
  xvfb_dir=""
}

# Whether WAYLAND_SOCKET or WAYLAND_DISPLAY names a compositor that runs: a
# socket handed over, or one in the file system (WAYLAND_DISPLAY is a path of
# its own, or a name in XDG_RUNTIME_DIR, as libwayland reads it) whose lock
# file, when it has one, a compositor holds. No connection is made.
wayland_alive() {
  [ -n "${WAYLAND_SOCKET:-}" ] && return 0
  local path="${WAYLAND_DISPLAY:-}"
  [ -n "$path" ] || return 1
  if [ "${path#/}" = "$path" ]; then
    [ -n "${XDG_RUNTIME_DIR:-}" ] || return 1
    path="$XDG_RUNTIME_DIR/$path"
  fi
  [ -S "$path" ] || return 1
  # A free lock is one whose compositor is gone.
  ! { [ -f "$path.lock" ] && flock -n "$path.lock" true 2>/dev/null; }
}

# Whether DISPLAY names an X server that runs. A local one has its socket in
# /tmp/.X11-unix or in the abstract namespace, and a lock file naming its
# process, which must still exist; a remote one (ssh's localhost:10) takes a
# TCP connection within 2 s. A form of DISPLAY only Xlib reads counts as
# alive: Xlib may try it.
x11_alive() {
  local display="${DISPLAY:-}" host number pid
  [ -n "$display" ] || return 1
  host="${display%:*}"
  host="${host#*/}"
  number="${display##*:}"
  number="${number%%.*}"
  [[ $number =~ ^[0-9]+$ ]] || return 0
  if [ -n "$host" ] && [ "$host" != unix ]; then
    # shellcheck disable=SC2016 # the inner shell expands them
    timeout 2 bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$host" $((6000 + number)) 2>/dev/null
    return
  fi
  [ -S "/tmp/.X11-unix/X$number" ] ||
    grep -q "@/tmp/.X11-unix/X$number\$" /proc/net/unix 2>/dev/null || return 1
  [ -r "/tmp/.X$number-lock" ] || return 0
  read -r pid <"/tmp/.X$number-lock" || return 0
  [ -z "$pid" ] || [ -d "/proc/$pid" ]
}

# Runs the command with a desktop on Linux: the session's (WAYLAND_DISPLAY,
# WAYLAND_SOCKET or DISPLAY), or a private Xvfb that ends with the command
# when none is set, or when what is set names nothing that runs (a stale
# value from another session), which it says on standard error. Exits with
# the command's status. Nothing run this way draws with OpenGL, and without GLX the server
# is ready in half the time.
run_with_display() {
  if [[ $OSTYPE == linux* ]] && ! wayland_alive && ! x11_alive; then
    local stale=()
    [ -z "${WAYLAND_DISPLAY:-}" ] || stale+=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY")
    [ -z "${DISPLAY:-}" ] || stale+=("DISPLAY=$DISPLAY")
    [ ${#stale[@]} -eq 0 ] ||
      echo "${stale[*]}: nothing runs there; using a private X display instead" >&2
    unset WAYLAND_DISPLAY WAYLAND_SOCKET
    start_private_xvfb -extension GLX
    local status=0
    "$@" || status=$?
    exit "$status"
  fi
  exec "$@"
}

# Starts a private headless sway (no Xwayland, no input devices of its own)
# for the Wayland end-to-end tests, waits until its socket accepts clients,
# exports its full path as KESTRUM_TEST_WAYLAND_DISPLAY and stops it when
# the calling script exits. sway refuses to run as root, so under root it
# runs as nobody, in a runtime folder of its own; its clients may be root.
start_private_sway() {
  local dir
  dir="$(mktemp -d)"
  chmod 0711 "$dir"
  mkdir -m 0700 "$dir/run"
  printf '%s\n' 'xwayland disable' 'output * resolution 1280x720 position 0 0' \
    'default_border none' 'focus_follows_mouse no' >"$dir/config"
  chmod 0644 "$dir/config"
  local as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown 65534:65534 "$dir/run"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  env -i PATH="$PATH" HOME="$dir" XDG_RUNTIME_DIR="$dir/run" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as_user[@]}" sway -c "$dir/config" \
    >"$dir/log" 2>&1 &
  sway_pid=$!
  sway_dir="$dir"
  trap stop_private_servers EXIT
  for _ in $(seq 1 100); do
    [ -S "$dir/run/wayland-1" ] && break
    kill -0 "$sway_pid" 2>/dev/null || { cat "$dir/log" >&2; return 1; }
    sleep 0.05
  done
  [ -S "$dir/run/wayland-1" ] || { echo "sway did not start" >&2; return 1; }
  export KESTRUM_TEST_WAYLAND_DISPLAY="$dir/run/wayland-1"
}

stop_private_sway() {
  if [ -n "${sway_pid:-}" ]; then
    kill "$sway_pid" 2>/dev/null || true
    wait "$sway_pid" 2>/dev/null || true
    sway_pid=""
  fi
  [ -n "${sway_dir:-}" ] && rm -rf "$sway_dir"
  sway_dir=""
}

# Whatever private servers the calling script started end with it.
stop_private_servers() {
  stop_private_sway
  stop_private_xvfb
}
