# shellcheck shell=bash
# The real NTP peers that Debian's packages cannot simply install for the
# tests, made ready in folders of the work tree and kept there: sourced by
# scripts/test. Each function prints the path that the build is configured
# with, or says why it cannot and returns 1. A kept peer is used again while
# it is of the version that apt would give now; that look-up reads only the
# machine's package lists.

# The version of Debian package $1 that apt would fetch, from the lists
# that this machine already has ("" when they do not list it).
clockhop_candidate_version() {
  apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: *//p' | grep -v '^(none)$' || true
}

# clockhop_openntpd_peer DIR
# OpenNTPD's package conflicts with chrony's, so it is never installed: it is
# downloaded into DIR/deb and unpacked into DIR/root (the path printed), with
# the version unpacked in DIR/version.
clockhop_openntpd_peer() {
  local dir=$1 wanted kept=""
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  wanted=$(clockhop_candidate_version openntpd)
  if [ -z "$wanted" ]; then
    # A clean machine may have no package lists yet.
    apt-get update -q >&2 || true
    wanted=$(clockhop_candidate_version openntpd)
  fi
  [ -f "$dir/version" ] && kept=$(cat "$dir/version")
  if [ -x "$dir/root/usr/sbin/ntpd" ] && [ -n "$kept" ] && [ "$kept" = "$wanted" ]; then
    echo "peers: OpenNTPD $kept, unpacked in $dir/root as it is" >&2
    echo "$dir/root"
    return 0
  fi
  [ -n "$wanted" ] || { echo "peers: apt knows no openntpd package" >&2; return 1; }
  rm -rf "$dir/deb" "$dir/root.new"
  mkdir -p "$dir/deb"
  # Lists older than the mirror name a file it no longer has: read them
  # again once.
  if ! (cd "$dir/deb" && apt-get download -q "openntpd=$wanted" >&2); then
    apt-get update -q >&2 || true
    wanted=$(clockhop_candidate_version openntpd)
    (cd "$dir/deb" && apt-get download -q "openntpd=$wanted" >&2) ||
      { echo "peers: apt-get download openntpd=$wanted failed" >&2; return 1; }
  fi
  echo "peers: unpacking OpenNTPD $wanted into $dir/root" >&2
  dpkg-deb -x "$dir"/deb/openntpd_*.deb "$dir/root.new" ||
    { echo "peers: dpkg-deb cannot unpack $(ls "$dir"/deb)" >&2; return 1; }
  # Swapped in whole, with its version last, so that a run cut short is
  # unpacked again by the next.
  rm -f "$dir/version"
  rm -rf "$dir/root"
  mv "$dir/root.new" "$dir/root"
  echo "$wanted" > "$dir/version"
  echo "$dir/root"
}

# clockhop_busybox_peer DIR
# BusyBox's ntpd, which Debian's binary packages leave out: bench/build-busybox
# builds it from the source package into DIR (and its cache outside the tree)
# and prints the program's path.
clockhop_busybox_peer() {
  local top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  mkdir -p "$1"
  "$top/bench/build-busybox" "$(cd "$1" && pwd)/peers"
}
