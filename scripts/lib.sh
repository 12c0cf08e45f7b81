# Shared by the scripts: installs what the build needs and builds.
# shellcheck shell=bash

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRUM_BUILD:-$root/build}"

debian_packages=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libutf8proc-dev
  libgtest-dev libx11-dev libxtst-dev libxi-dev xvfb x11-utils xdotool clang
  dpkg-dev file man-db groff-base python3 nodejs
  libgnustep-base-dev libgnustep-gui-dev libblocksruntime-dev
  libwayland-dev libxkbcommon-dev wayland-protocols librust-wayland-protocols-dev
  sway foot fonts-dejavu-core
  xterm xfonts-base python3-tk python3-gi gir1.2-gtk-3.0 x11-xkb-utils)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs whatever of the packages is missing, asking apt once.
ensure_debian_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
}

homebrew_packages=(cmake ninja pkgconf nlohmann-json utf8proc googletest)

# A formula counts as present when Homebrew has it, or, for the build tools,
# when the tool is already on the PATH from elsewhere.
homebrew_has() {
  brew list --formula "$1" >/dev/null 2>&1 && return 0
  case "$1" in
    cmake | ninja) command -v "$1" >/dev/null ;;
    pkgconf) command -v pkg-config >/dev/null ;;
    *) return 1 ;;
  esac
}

# Installs whatever of the formulae is missing, asking Homebrew once; its
# chatter goes to standard error so that standard output stays kestrum's.
ensure_homebrew_packages() {
  if ! command -v brew >/dev/null; then
    echo "Homebrew is needed to install: $*" >&2
    return 1
  fi
  local missing=()
  for package in "$@"; do
    homebrew_has "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  brew install "${missing[@]}" >&2
}

# libFuzzer comes with the compiler runtime of clang's own version, which
# clang only recommends.
ensure_fuzzer_runtime() {
  local major
  major="$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)"
  if [ -n "$major" ]; then ensure_debian_packages "libclang-rt-$major-dev"; fi
}

ensure_dependencies() {
  if [ "$(uname)" = Darwin ]; then
    ensure_homebrew_packages "${homebrew_packages[@]}"
  elif command -v dpkg-query >/dev/null; then
    ensure_debian_packages "${debian_packages[@]}"
    ensure_fuzzer_runtime
  fi
}

# Configures (once) and builds into the given folder with extra CMake options.
# The build's own chatter goes to a log that is shown only when it fails, so
# that a parent reading kestrum's output sees nothing else.
build_into() {
  local dir="$1"
  shift
  mkdir -p "$dir"
  local log="$dir/build.log"
  if ! { [ -f "$dir/build.ninja" ] ||
      cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"; } >"$log" 2>&1 ||
    ! cmake --build "$dir" >>"$log" 2>&1; then
    cat "$log" >&2
    return 1
  fi
}

# Starts a private Xvfb on a display number it picks itself (one no other
# server holds), waits until it accepts clients, exports DISPLAY and stops
# the server when the calling script exits. -noreset keeps it from resetting
# whenever its last client leaves.
start_private_xvfb() {
  local dir
  dir="$(mktemp -d)"
  Xvfb -displayfd 5 -noreset -nolisten tcp -screen 0 1280x1024x24 5>"$dir/display" 2>"$dir/log" &
  xvfb_pid=$!
  xvfb_dir="$dir"
  trap 'stop_private_xvfb' EXIT
  for _ in $(seq 1 100); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$dir/log" >&2; return 1; }
    sleep 0.05
  done
  [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"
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
  trap 'stop_private_sway; stop_private_xvfb' EXIT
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
