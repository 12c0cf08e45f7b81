#!/bin/sh
# Calls, constants and headers that only Linux has live in the X11, Wayland
# and shared Linux folders, and in the tests and benchmarks that drive an X
# server or a Wayland compositor. Everything else, the GNOME and KDE backends
# included, keeps to what a Mac has too, and reaches those calls through
# src/platform/linux. Each one found elsewhere is reported and fails the
# check. Comments are not read.
set -eu
root="$1"

calls='pipe2|accept4|dup3|ppoll|epoll_[a-z_0-9]+|signalfd|eventfd|timerfd_[a-z_]+|inotify_[a-z_0-9]+'
calls="$calls|memfd_create|prctl|sigtimedwait|sigwaitinfo|clock_nanosleep|getrandom|gettid"
calls="$calls|sched_getcpu|execvpe|close_range|pidfd_[a-z_]+|posix_fallocate|fallocate|mremap"
calls="$calls|malloc_usable_size|get_nprocs|memrchr|rawmemchr|mempcpy|strchrnul|secure_getenv"
calls="$calls|program_invocation_name|getauxval|sendmmsg|recvmmsg"
constants='MSG_NOSIGNAL|SOCK_CLOEXEC|SOCK_NONBLOCK|O_PATH|O_TMPFILE|O_DIRECT|CLOCK_BOOTTIME'
constants="$constants|TEMP_FAILURE_RETRY|SO_PEERCRED|F_SETPIPE_SZ"
headers='linux/[^>]*|sys/(prctl|epoll|signalfd|eventfd|timerfd|inotify|sysinfo|sysmacros)[.]h'
headers="$headers|malloc[.]h|endian[.]h|byteswap[.]h|features[.]h"

# shellcheck disable=SC2016 # the program is awk's, its $ are awk's
report="$(
  find "$root/src" "$root/tests" "$root/fuzz" "$root/bench" \
    \( -path "$root/src/platform/x11" -o -path "$root/src/platform/wayland" \
       -o -path "$root/src/platform/linux" -o -path "$root/tests/e2e" \) -prune \
    -o \( -name '*.h' -o -name '*.cpp' -o -name '*.mm' \) \
       ! -name 'x11_*' ! -name 'wayland_*' ! -name 'linux_*' -print | sort |
  xargs awk -v root="$root/" -v names="($calls|$constants)" -v headers="($headers)" '
    {
      line = $0
      sub(/\/\/.*$/, "", line)
      if (line ~ ("(^|[^A-Za-z0-9_])" names "([^A-Za-z0-9_]|$)") ||
          line ~ ("#[[:space:]]*include[[:space:]]*<" headers ">"))
        print substr(FILENAME, length(root) + 1) ":" FNR ": " $0
    }'
)"
if [ -n "$report" ]; then
  echo "$report"
  exit 1
fi
