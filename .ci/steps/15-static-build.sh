#!/bin/bash
# The Release configuration of everything, tests included, with warnings as
# errors, is scripts/test's own build (build-test): its -O3 warnings fail the
# test pass, and the tests run that program. What is left for this step is
# that program's libraries (the C library alone) and the static option,
# built in the Release configuration too: it still gives
# a static program beside the hardening's position-independent flags, so no
# program interpreter and no dynamic loader.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

# The shipped program needs the C library alone: a guarded local static, a
# virtual destructor or a throwing standard call brings in libstdc++, whose
# loading costs every run most of a millisecond and a megabyte of memory.
# Checked on scripts/test's Release program, or one built here for it.
release=${CLOCKHOP_BUILD_DIR:-build-test}
if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$release/CMakeCache.txt" 2>/dev/null ||
  [ ! -x "$release/clockhop" ]; then
  release=build-libc-check
  cmake -S . -B "$release" -DCMAKE_BUILD_TYPE=Release -DCLOCKHOP_TESTS=OFF -DCLOCKHOP_WERROR=ON >/dev/null
  cmake --build "$release" -j"$(nproc)" --target clockhop >/dev/null
fi
needed=$(readelf -dW "$release/clockhop" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
[ "$needed" = "libc.so.6 " ] || { echo "static build: clockhop needs $needed(libc.so.6 alone expected)" >&2; exit 1; }
echo "static build: the Release program needs libc.so.6 alone"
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
