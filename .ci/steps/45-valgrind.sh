#!/bin/bash
# Runs the clockhop binary of the normal build under valgrind's memcheck for a
# few representative traces against the fake NTP server, in a private
# network namespace (tests/hostile/hostile_valgrind.cc lists them). Fails on
# any memcheck error, on memory definitely lost, or on a wrong status or
# output. Logs are kept in <build>/valgrind/.
#   CLOCKHOP_BUILD_DIR  the build to check (default build-test, as scripts/test makes)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${CLOCKHOP_BUILD_DIR:-build-test}
valgrind=$(command -v valgrind) || { echo "valgrind is not installed (.ci/packages/valgrind.txt)"; exit 1; }

if [ ! -x "$build/tests/hostile/hostile_valgrind" ] || [ ! -x "$build/clockhop" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCLOCKHOP_WERROR=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target clockhop hostile_valgrind
fi
logs=$build/valgrind
rm -rf "$logs"
mkdir -p "$logs"
tests/rig/netns-run "$build/tests/hostile/hostile_valgrind" "$valgrind" "$(cd "$logs" && pwd)"
