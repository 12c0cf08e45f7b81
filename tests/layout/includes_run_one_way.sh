#!/bin/sh
# The folders are layers: front uses serve, permissions and input; those use
# core; core uses the platform seam. An include that climbs back up a layer,
# or crosses between a backend and the core, is reported and fails the check.
set -eu
src="$1/src"
status=0

# allowed FOLDER PATTERN: the folders that files in FOLDER may include from.
check() {
  folder="$1"
  allowed="$2"
  for file in $(find "$src/$folder" -name '*.h' -o -name '*.cpp' -o -name '*.mm' | sort); do
    case "$file" in *_test.cpp) continue ;; esac
    grep -o '^#include "[^"]*"' "$file" | sed 's/^#include "//; s/"$//' | while read -r target; do
      top="${target%%/*}"
      case " $allowed " in
        *" $top "*) ;;
        *) echo "${file#"$1"/}: includes $target" ;;
      esac
    done
  done
}

report="$(
  check front "front serve permissions input core platform"
  check serve "serve input core platform"
  check permissions "permissions core platform"
  check input "input core platform"
  check core "core platform"
  check platform "platform"
)"
if [ -n "$report" ]; then
  echo "$report"
  status=1
fi
exit "$status"
