# Minimal Debian roots made by debootstrap, shared by check-fresh-machine and
# debian-root: one downloaded base system per release, kept, and unpacked anew
# into as many roots as wanted; the mounts a root needs for builds, X servers
# and compositors, made and undone.
# shellcheck shell=bash

# Where the base systems are kept, one tarball per release, and where
# debian-root puts a root it is given no folder for.
roots_folder="${KESTRUM_ROOTS:-/var/tmp/kestrum-roots}"
roots_mirror="${KESTRUM_ROOTS_MIRROR:-http://deb.debian.org/debian}"

# Unpacks a minimal root of the release into the folder, downloading the base
# system first when it is not kept yet. debootstrap's output goes to a log
# beside the folder, shown only when it fails.
unpack_root() {
  local suite="$1" fs="$2" tarball="$roots_folder/$1-minbase.tgz" log="$2.debootstrap.log"
  mkdir -p "$roots_folder" "$fs"
  if [ ! -f "$tarball" ]; then
    local download
    download="$(mktemp -d "$roots_folder/download.XXXXXX")"
    if ! debootstrap --variant=minbase --make-tarball="$tarball.part" "$suite" "$download" \
        "$roots_mirror" >"$log" 2>&1; then
      cat "$log" >&2
      rm -rf "$download" "$tarball.part"
      return 1
    fi
    rm -rf "$download"
    mv "$tarball.part" "$tarball"
  fi
  debootstrap --variant=minbase --unpack-tarball="$tarball" "$suite" "$fs" "$roots_mirror" \
    >"$log" 2>&1 || { cat "$log" >&2; return 1; }
  cp /etc/resolv.conf "$fs/etc/resolv.conf"
}

# What the programs inside need of the kernel: /proc, /sys, the devices with
# /dev/pts and /dev/shm (Xvfb and the compositors share memory through it),
# each mounted once however often this is called.
mount_root() {
  local fs="$1"
  mountpoint -q "$fs/proc" || mount -t proc proc "$fs/proc"
  mountpoint -q "$fs/sys" || mount -t sysfs sysfs "$fs/sys"
  if ! mountpoint -q "$fs/dev"; then
    mount --rbind /dev "$fs/dev"
    mount --make-rslave "$fs/dev"
  fi
  mountpoint -q "$fs/dev/shm" || mount --bind /dev/shm "$fs/dev/shm"
}

# Binds a folder of this machine at the same path inside, read-only when
# asked ("ro").
bind_into_root() {
  local fs="$1" folder="$2" mode="${3:-rw}"
  mkdir -p "$fs$folder"
  mountpoint -q "$fs$folder" && return 0
  mount --bind "$folder" "$fs$folder"
  [ "$mode" = rw ] || mount -o remount,bind,ro "$fs$folder"
}

# Undoes every mount under the root, deepest first.
unmount_root() {
  local fs point
  fs="$(cd "$1" 2>/dev/null && pwd -P)" || return 0
  awk -v root="$fs" '$5 == root || index($5, root "/") == 1 { print $5 }' /proc/self/mountinfo |
    sort -r | while read -r point; do
      umount "$point" 2>/dev/null || umount -l "$point"
    done
  return 0
}
