#!/bin/bash
# Builds every libFuzzer target (fuzz/*_fuzz.cc) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in its own build directory, then runs each
# for a bounded time on its seed corpus (fuzz/corpus/<target>/), inside a
# private network namespace (tests/rig/netns-run). A crash, a
# sanitizer report, a wrong digit found by a target's reference computation,
# a slow input or a leak fails the step; the input is kept in
# <build>/artifacts/ to be added to the corpus once fixed.
#   CLOCKHOP_FUZZ_SECONDS   time per target (default 40)
#   CLOCKHOP_FUZZ_BUILD_DIR build directory (default build-fuzz)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${CLOCKHOP_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${CLOCKHOP_FUZZ_SECONDS:-40}

CC=clang CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

# The sanitizers' options, the same as the tests' (tests/sanitizers.env).
CLOCKHOP_SOURCE_DIR=$PWD
set -a
# shellcheck source=../../tests/sanitizers.env
. tests/sanitizers.env
set +a
mkdir -p "$build/artifacts"
failed=0
for source in fuzz/*_fuzz.cc; do
  target=$(basename "$source" .cc)
  seeds=fuzz/corpus/$target
  grown=$build/corpus/$target
  mkdir -p "$grown"
  log=$build/$target.log
  # New inputs go to the build's corpus, never into the repository. Each
  # target runs in a private network namespace: the reception target sends
  # its datagrams to the program's socket over the namespace's loopback.
  if ! tests/rig/netns-run "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$grown" "$seeds" > "$log" 2>&1; then
    echo "$target: FAILED (last lines of $log follow)"
    tail -n 40 "$log"
    failed=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  seed_count=$(find "$seeds" -type f | wc -l)
  grown_count=$(find "$grown" -type f | wc -l)
  echo "$target: $runs executions in ${seconds} s, $seed_count seeds, $grown_count new inputs kept"
done
exit "$failed"
