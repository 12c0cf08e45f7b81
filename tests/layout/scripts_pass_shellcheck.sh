#!/bin/sh
# Every shell script of the project passes shellcheck: the scripts a new
# machine runs first (scripts/, .ci/run, bench/) and the tests' own.
#
#   scripts_pass_shellcheck.sh <shellcheck> <source root>
set -eu
shellcheck=$1
cd "$2"
# The files git keeps; without git (a fresh machine has none until it is
# needed) or outside a clone, every file of those folders.
tracked() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- scripts .ci bench tests
  else
    find scripts .ci bench tests -type f
  fi
}
# shellcheck disable=SC2046 # one word per file name; no file name has a space
"$shellcheck" $(tracked | while read -r file; do
  case "$(head -n 1 "$file")" in '#!'*sh*) echo "$file" ;; esac
  case "$file" in *.sh) head -n 1 "$file" | grep -q '^#!' || echo "$file" ;; esac
done | sort -u)
