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
echo "release build: every target of $build built in the Release configuration with warnings as errors"
