#!/bin/bash
# The slow end-to-end tests against OpenNTPD. Its package conflicts with
# chrony's, so it is unpacked into a folder of its own (never installed), and
# a build configured with that folder adds the tests labelled "slow".
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
top=$PWD
dir=$top/build-openntpd
mkdir -p "$dir/deb"
rm -f "$dir"/deb/openntpd_*.deb
# A clean machine may not have the package lists yet.
(cd "$dir/deb" && { apt-get download -q openntpd || { apt-get update -q && apt-get download -q openntpd; }; })
rm -rf "$dir/root"
dpkg-deb -x "$dir"/deb/openntpd_*.deb "$dir/root"
cmake -S . -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLOCKHOP_WERROR=ON \
  -DCLOCKHOP_OPENNTPD_ROOT="$dir/root" > "$dir/cmake.log"
cmake --build "$dir/build" -j"$(nproc)" --target clockhop gps_feed daemons_openntpd_test
# OpenNTPD needs more than a minute to trust its upstream; the tests bound
# their own waits, ctest cuts each off after ten minutes.
ctest --test-dir "$dir/build" -L slow --output-on-failure
