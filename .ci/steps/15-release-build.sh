#!/bin/bash
# The Release configuration (-O3 with the hardening flags, as the Install
# steps and the package build it), tests included, with warnings as errors:
# some of g++'s warnings (array bounds, overlapping copies, unused results of
# fortified calls) depend on how far the optimiser inlines, and appear here
# but not in the RelWithDebInfo (-O2) build of the test pass.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${CLOCKHOP_RELEASE_BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCLOCKHOP_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
# The program needs the C library alone: a guarded local static, a virtual
# destructor or a throwing standard call brings in libstdc++, whose loading
# costs every run most of a millisecond and a megabyte of memory.
needed=$(readelf -dW "$build/clockhop" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
[ "$needed" = "libc.so.6 " ] || { echo "release build: clockhop needs $needed(libc.so.6 alone expected)" >&2; exit 1; }
echo "release build: the program needs libc.so.6 alone"
echo "release build: every target of $build built in the Release configuration with warnings as errors"

# The static option still gives a static program beside the hardening's
# position-independent flags: no program interpreter, so no dynamic loader.
static=${build}-static
cmake -S . -B "$static" -DCMAKE_BUILD_TYPE=Release -DCLOCKHOP_TESTS=OFF -DCLOCKHOP_STATIC=ON -DCLOCKHOP_WERROR=ON >/dev/null
# (The linker's notes on the resolver's functions in a static program are
# expected; the output is shown only when the build fails.)
if ! out=$(cmake --build "$static" -j"$(nproc)" --target clockhop 2>&1); then
  echo "$out" >&2
  echo "release build: CLOCKHOP_STATIC=ON did not build" >&2
  exit 1
fi
if readelf -lW "$static/clockhop" | grep -q INTERP; then
  echo "release build: CLOCKHOP_STATIC=ON made a dynamically linked program" >&2
  exit 1
fi
readelf -dW "$static/clockhop" | grep -q 'FLAGS_1.*PIE' || { echo "release build: the static program is not position-independent" >&2; exit 1; }
echo "release build: CLOCKHOP_STATIC=ON makes a static position-independent program"
