#!/bin/sh
# Every row of a parameterised suite is named by its case and prints as
# text: a failing row then says which case it is, in a name that is the same
# in every build (a row named by its index, or printed as the raw bytes of
# its object, is neither). Takes the GoogleTest executables to check.
set -eu
status=0
for binary in "$@"; do
  report="$("$binary" --gtest_list_tests | awk '
    /^[^ ]/ { suite = $1 }
    /^  .*# GetParam\(\) = / {
      name = $1
      if (name ~ /\/[0-9]+$/) print suite name ": named by its index"
      if ($0 ~ /-byte object </) print suite name ": printed as raw bytes"
    }')"
  if [ -n "$report" ]; then
    echo "$report"
    status=1
  fi
done
exit "$status"
