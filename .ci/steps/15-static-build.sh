#!/bin/bash
# The Release configuration of everything, tests included, with warnings as
# errors, is scripts/test's own build (build-test): its -O3 warnings fail the
# test pass, and the tests run that program. What is left for this step is
# the static option, built in the Release configuration too: it still gives
# a static program beside the hardening's position-independent flags, so no
# program interpreter and no dynamic loader.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
static=${CLOCKHOP_STATIC_BUILD_DIR:-build-static}
cmake -S . -B "$static" -DCMAKE_BUILD_TYPE=Release -DCLOCKHOP_TESTS=OFF -DCLOCKHOP_STATIC=ON -DCLOCKHOP_WERROR=ON >/dev/null
# (The linker's notes on the resolver's functions in a static program are
# expected; the output is shown only when the build fails.)
if ! out=$(cmake --build "$static" -j"$(nproc)" --target clockhop 2>&1); then
  echo "$out" >&2
  echo "static build: CLOCKHOP_STATIC=ON did not build" >&2
  exit 1
fi
if readelf -lW "$static/clockhop" | grep -q INTERP; then
  echo "static build: CLOCKHOP_STATIC=ON made a dynamically linked program" >&2
  exit 1
fi
readelf -dW "$static/clockhop" | grep -q 'FLAGS_1.*PIE' || { echo "static build: the static program is not position-independent" >&2; exit 1; }
echo "static build: CLOCKHOP_STATIC=ON makes a static position-independent program"
