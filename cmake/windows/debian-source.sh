#!/bin/sh
# Fetches and unpacks the Debian source package named, for the cross-build,
# into the folder given: the archive is the one this machine installs its
# packages from (read from its apt configuration), entered as a deb-src list
# of the build's own, so that the system's apt configuration stays as it is.
#   debian-source.sh utf8proc /path/to/build/debian-sources
set -eu
package="$1"
dir="$2"
mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial"

codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
[ -n "$codename" ] || { echo "no Debian codename in /etc/os-release" >&2; exit 1; }

# The first archive that carries the release itself: a deb822 stanza
# (URIs:, Suites:, Signed-By:) or a one-line "deb [options] uri suite ...".
archive_of_sources() {
  awk -v codename="$codename" '
    function flush() {
      if (uri != "" && (" " suites " ") ~ (" " codename " ") && !found) {
        print uri, (key == "" ? "/usr/share/keyrings/debian-archive-keyring.gpg" : key)
        found = 1
      }
      uri = ""; suites = ""; key = ""
    }
    /^[ \t]*$/ { flush(); next }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { $1 = ""; suites = $0 }
    /^Signed-By:/ { key = $2 }
    END { flush() }' "$@"
}
archive_of_list() {
  awk -v codename="$codename" '
    $1 == "deb" {
      i = 2; key = ""
      if ($2 ~ /^\[/) {
        for (; i <= NF; i++) {
          if ($i ~ /^signed-by=/) { key = $i; sub(/^signed-by=/, "", key); sub(/\]$/, "", key) }
          if ($i ~ /\]$/) { i++; break }
        }
      }
      if ($(i + 1) == codename) {
        print $i, (key == "" ? "/usr/share/keyrings/debian-archive-keyring.gpg" : key)
        exit
      }
    }' "$@"
}

archive=""
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && archive="$(archive_of_sources "$file")"
  [ -n "$archive" ] && break
done
if [ -z "$archive" ]; then
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && archive="$(archive_of_list "$file")"
    [ -n "$archive" ] && break
  done
fi
[ -n "$archive" ] || { echo "no archive for $codename in the apt configuration" >&2; exit 1; }
uri="${archive%% *}"
keyring="${archive#* }"
echo "deb-src [signed-by=$keyring] $uri $codename main" >"$dir/apt/sources.list"

apt_own() {
  apt-get -q -o Dir::Etc::SourceList="$dir/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$dir/apt/lists" -o Dir::Cache="$dir/apt/cache" \
    -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)" "$@"
}
apt_own update
cd "$dir"
apt_own source "$package"
