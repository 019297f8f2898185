#!/bin/bash
# The Release configuration (-O2 with the hardening flags, as the Install
# steps and the package build it), tests included, with warnings as errors:
# some of g++'s warnings (array bounds, overlapping copies, fortified calls)
# only appear once the optimiser inlines, so the RelWithDebInfo build of the
# test pass does not see them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${CLOCKHOP_RELEASE_BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCLOCKHOP_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "release build: every target of $build built at -O2 with warnings as errors"
