#!/bin/sh
# Compiles every file of the macOS backend the way a Mac does (Objective-C++,
# blocks, no ARC) against the declarations of the frameworks it calls:
# GNUstep's Foundation and AppKit, completed by the stubs beside this script,
# which are written from Apple's documentation. A call whose argument count,
# types or order, enumeration value or selector does not match fails, and so
# does any other diagnostic: the check passes only when the compiler says
# nothing at all.
#
#   check_backend.sh <clang++> <source root> [compiler flags...]
set -eu

compiler=$1
root=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

# GNUstep's headers, with the definitions and the Objective-C runtime that
# GNUstep says they are read with.
gnustep=$(gnustep-config --variable=GNUSTEP_SYSTEM_HEADERS)
for needed in "$gnustep/Foundation/Foundation.h" "$gnustep/AppKit/AppKit.h"; do
  [ -f "$needed" ] || { echo "missing $needed (libgnustep-base-dev, libgnustep-gui-dev)"; exit 1; }
done
set -- -isystem "$here/stubs" -isystem "$gnustep" "$@"
for flag in $(gnustep-config --objc-flags); do
  case "$flag" in -D* | -fobjc-runtime=*) set -- "$@" "$flag" ;; esac
done

# finds HEADER FLAGS...: whether the compiler finds the header.
finds() {
  header=$1
  shift
  printf '#include <%s>\n' "$header" |
    "$compiler" -x objective-c++ -fsyntax-only "$@" - >/dev/null 2>&1
}
# The runtime's own headers: GCC's, when GNUstep is built on GCC's runtime,
# after clang's built-in headers so that those keep precedence.
if ! finds objc/objc.h "$@"; then
  set -- "$@" -idirafter "$(gcc -print-file-name=include)"
  finds objc/objc.h "$@" || { echo "no objc/objc.h (libobjc-dev)"; exit 1; }
fi
# GCC's runtime has no blocks runtime of its own: the distribution's stands in.
if ! finds objc/blocks_runtime.h "$@"; then
  set -- -isystem "$here/gnustep" "$@"
fi

status=0
for source in "$root"/src/platform/macos/*.mm; do
  if ! said=$("$compiler" -x objective-c++ -fblocks -fno-objc-arc -fsyntax-only -I "$root/src" \
      "$@" "$source" 2>&1) || [ -n "$said" ]; then
    echo "${said:-$compiler failed on $source without a word}"
    status=1
  fi
done
exit "$status"
