#!/bin/sh
# kestrum.exe run under Wine from Linux in a clean environment (PATH, HOME,
# LANG, DISPLAY and WINEPREFIX only, as a parent on Linux may start it):
# status writes exactly one JSON line, and serve answers a move, a text and
# a key, each line ending in a line feed alone; nothing at all reaches
# standard error, and both end with status 0.
#   clean-environment.sh kestrum.exe /path/to/build
set -u
exe="$1"
build="$2"
out="$(mktemp)" err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
# Wine's own loader: Debian's wine script adds hints of its own on standard
# error when no WINEDEBUG is set. Without WINEDEBUG, Wine reports every error
# and fixme that the agent's calls meet, and there must be none.
wine=wine
[ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
failed=0

# run <expected standard output> <input> <arguments...>
run() {
  expected="$1" input="$2"
  shift 2
  printf '%s' "$input" | env -i PATH="$PATH" HOME="${HOME:-/}" LANG=C.UTF-8 \
    DISPLAY="$(cat "$build/wine-display")" WINEPREFIX="$build/wine" "$wine" "$exe" "$@" \
    >"$out" 2>"$err"
  status=$?
  [ "$status" -eq 0 ] || { echo "$*: exit status $status"; failed=1; }
  if [ -s "$err" ]; then
    echo "$*: standard error was not empty:"
    cat "$err"
    failed=1
  fi
  if ! printf '%s' "$expected" | cmp -s - "$out"; then
    echo "$*: standard output differs; expected, then written:"
    printf '%s' "$expected" | od -c | head -n 5
    od -c "$out" | head -n 5
    failed=1
  fi
}

report='{"accessibility":true,"audio":"unsupported","automation":{"com.apple.finder":"unsupported","com.apple.systemevents":"unsupported"},"screen":true}'
run "$report
" "" status
run "ready
ok
ok
ok
" '{"op":"move","x":20,"y":30}
{"op":"text","s":"é😀"}
{"op":"key","code":0}
' serve
exit "$failed"
