#!/bin/sh
# kestrum.exe status, run under Wine from Linux in a clean environment
# (PATH, HOME, LANG, DISPLAY and WINEPREFIX only, as a parent on Linux may
# start it): exactly one JSON line ending in a line feed alone on standard
# output, nothing on standard error, status 0.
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
env -i PATH="$PATH" HOME="${HOME:-/}" LANG=C.UTF-8 DISPLAY="$(cat "$build/wine-display")" \
  WINEPREFIX="$build/wine" "$wine" "$exe" status >"$out" 2>"$err" </dev/null
status=$?
failed=0
[ "$status" -eq 0 ] || { echo "exit status $status"; failed=1; }
if [ -s "$err" ]; then
  echo "standard error was not empty:"
  cat "$err"
  failed=1
fi
lines="$(wc -l <"$out")"
[ "$lines" -eq 1 ] || { echo "$lines lines on standard output"; failed=1; }
if tr -d '\n' <"$out" | grep -q "$(printf '\r')"; then
  echo "a carriage return on standard output"
  failed=1
fi
case "$(head -c 1 "$out")" in
"{") ;;
*) echo "standard output is not a JSON line: $(cat "$out")"; failed=1 ;;
esac
[ "$(tail -c 1 "$out" | od -An -tx1 | tr -d ' ')" = 0a ] || { echo "no line feed at the end"; failed=1; }
exit "$failed"
