# Builds the Debian package and checks it from a scratch root.
# shellcheck shell=bash

# Builds the package from a configured build folder and prints its path.
# The list of an install of one's own (install_manifest.txt), which cmake
# --install wrote and which removing that install needs, must come through
# untouched; where there is none, a stand-in is checked and removed.
build_debian_package() {
  local dir="$1" manifest="$1/install_manifest.txt" kept stand_in=""
  rm -f "$dir"/kestrum_*.deb
  if [ ! -f "$manifest" ]; then
    stand_in="$manifest"
    echo "not a list of installed files: cpack must leave it alone" >"$manifest"
  fi
  kept="$(mktemp)"
  cp "$manifest" "$kept"
  local status=0
  (cd "$dir" && cpack -G DEB >>"$dir/build.log" 2>&1) || { cat "$dir/build.log" >&2; status=1; }
  if [ "$status" -eq 0 ] && ! cmp -s "$manifest" "$kept"; then
    echo "cpack overwrote $manifest" >&2
    status=1
  fi
  rm -f "$kept" "$stand_in"
  [ "$status" -eq 0 ] && ls "$dir"/kestrum_*.deb
}

# The package that owns a library file. With /lib merged into /usr/lib the
# database may know the file under either name, and by its link or its target.
# dpkg -S answers "package[:arch][, package...]: path" for each owner, and
# first tells of a diversion (Debian 13 diverts the dynamic loader's old
# name), which names no owner.
package_owning() {
  local path candidate owner
  for path in "$1" "$(readlink -f "$1")"; do
    for candidate in "$path" "${path#/usr}" "/usr${path}"; do
      owner="$(dpkg -S "$candidate" 2>/dev/null |
        sed -n '/^diversion by /d; s/: .*//; s/[:,].*//; p' | head -n 1)" || true
      [ -n "$owner" ] && { echo "$owner"; return 0; }
    done
  done
  return 1
}

# Every shared library the executable needs must come from a package that the
# package declares, or the package installs on a machine that lacks it.
check_declared_dependencies() {
  local deb="$1" binary="$2" depends library path owner
  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "   Depends: $depends"
  for library in $(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }'); do
    # ldd names a library's path after "=>", and the dynamic loader's first.
    path="$(ldd "$binary" |
      awk -v lib="$library" '$1 == lib { print $3 } $1 ~ ("/" lib "$") { print $1 }')"
    [ -n "$path" ] || { echo "no $library for the installed kestrum" >&2; return 1; }
    owner="$(package_owning "$path")" || { echo "no package owns $path" >&2; return 1; }
    if ! tr ',|' '\n' <<<"$depends" | awk '{ print $1 }' | grep -Fxq "$owner"; then
      echo "$library comes from $owner, which the package does not declare" >&2
      return 1
    fi
  done
}

# The installed kestrum answers status with one JSON line and exit status 0.
check_installed_status() {
  local binary="$1" output status=0
  output="$("$binary" status)" || status=$?
  [ "$status" -eq 0 ] || { echo "installed kestrum status exited with $status" >&2; return 1; }
  [ "$(printf '%s\n' "$output" | wc -l)" -eq 1 ] || { echo "status wrote: $output" >&2; return 1; }
  python3 -c 'import json, sys; assert isinstance(json.loads(sys.argv[1]), dict)' "$output" ||
    { echo "status wrote no JSON object: $output" >&2; return 1; }
  echo "   kestrum status: $output"
}

# man finds the installed page by name and formats it without warnings, both
# for an ASCII terminal (the C locale) and for a UTF-8 one, whatever the
# caller's own settings.
check_installed_manual() {
  local scratch="$1" page locale warnings
  local man=(env -i "PATH=$PATH" "MANPATH=$scratch/usr/share/man" MANWIDTH=80)
  page="$("${man[@]}" man -w kestrum)"
  [ "$page" = "$scratch/usr/share/man/man1/kestrum.1.gz" ] ||
    { echo "man -w kestrum found: $page" >&2; return 1; }
  for locale in C C.UTF-8; do
    warnings="$("${man[@]}" LC_ALL=$locale man --warnings kestrum 2>&1 >/dev/null)"
    [ -z "$warnings" ] || { echo "man kestrum in the $locale locale: $warnings" >&2; return 1; }
    "${man[@]}" LC_ALL=$locale man kestrum 2>/dev/null | grep -q "SERVE PROTOCOL" ||
      { echo "man kestrum in the $locale locale shows no SERVE PROTOCOL section" >&2; return 1; }
  done
  echo "   man kestrum: $page"
}

# KWin trusts with its fake input the executable that this file names, by
# the path the package installs it at.
check_installed_desktop_entry() {
  local entry="$1/usr/share/applications/kestrum.desktop"
  [ -f "$entry" ] || { echo "the package has no ${entry#"$1"}" >&2; return 1; }
  grep -qx 'Exec=/usr/bin/kestrum' "$entry" ||
    { echo "${entry#"$1"} does not name /usr/bin/kestrum" >&2; return 1; }
  grep -q '^X-KDE-Wayland-Interfaces=.*org_kde_kwin_fake_input' "$entry" ||
    { echo "${entry#"$1"} does not ask for the fake input" >&2; return 1; }
  echo "   desktop entry: ${entry#"$1"}"
}

# Unpacks the package into a scratch root, which leaves the machine's own
# package database alone, and checks what it installed.
check_debian_package() {
  local deb="$1" scratch
  scratch="$(mktemp -d)"
  dpkg-deb -x "$deb" "$scratch"
  local binary="$scratch/usr/bin/kestrum"
  check_declared_dependencies "$deb" "$binary" &&
    check_installed_status "$binary" &&
    check_installed_manual "$scratch" &&
    check_installed_desktop_entry "$scratch"
  local status=$?
  rm -rf "$scratch"
  return "$status"
}
