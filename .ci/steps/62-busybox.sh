#!/bin/bash
# The real-daemon tests against BusyBox's ntpd as a server. Debian's binary
# packages leave ntpd out, so bench/build-busybox builds it from the source
# package (kept in its cache for later runs); the test build, configured with
# its path, adds those tests.
#   CLOCKHOP_BUILD_DIR  the build to add them to (default build-test, as scripts/test makes)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${CLOCKHOP_BUILD_DIR:-build-test}
mkdir -p build-busybox
busybox=$(bench/build-busybox "$PWD/build-busybox/peers")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLOCKHOP_WERROR=ON \
  -DCLOCKHOP_BUSYBOX="$busybox" > build-busybox/cmake.log
cmake --build "$build" -j"$(nproc)" --target clockhop daemons_busybox_test
ctest --test-dir "$build" -R '^BusyBoxTest\.' --output-on-failure
