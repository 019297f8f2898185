#!/bin/bash
# Builds every libFuzzer target (fuzz/*_fuzz.cc) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in its own build directory, then runs each
# for a bounded time on its seed corpus (fuzz/corpus/<target>/), inside a
# private network namespace (tests/rig/netns-run), one target per core. A
# crash, a sanitizer report, a wrong digit found by a target's reference
# computation, a slow input or a leak fails the step; the input is kept in
# <build>/artifacts/ to be added to the corpus once fixed.
#   CLOCKHOP_FUZZ_SECONDS   time per target (default 40)
#   CLOCKHOP_FUZZ_BUILD_DIR build directory (default build-fuzz)
#   CLOCKHOP_FUZZ_JOBS      targets run at once (default: the cores, nproc)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${CLOCKHOP_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${CLOCKHOP_FUZZ_SECONDS:-40}

# Line tables (-g1) are all the debug information that a report needs for
# its files and lines.
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j"$(nproc)"

# The sanitizers' options, the same as the tests' (tests/sanitizers.env).
CLOCKHOP_SOURCE_DIR=$PWD
set -a
# shellcheck source=../../tests/sanitizers.env
. tests/sanitizers.env
set +a
mkdir -p "$build/artifacts"
# Each target is one process on one core: they run side by side, as many at
# once as there are cores, each for its full time.
jobs=${CLOCKHOP_FUZZ_JOBS:-$(nproc)}
# Runs target $1 and leaves its verdict in <build>/<target>.result.
fuzz_target() {
  local target=$1 seeds=fuzz/corpus/$1 grown=$build/corpus/$1 log=$build/$1.log
  local runs seed_count grown_count
  mkdir -p "$grown"
  # New inputs go to the build's corpus, never into the repository. Each
  # target runs in a private network namespace: the reception target sends
  # its datagrams to the program's socket over the namespace's loopback.
  if ! tests/rig/netns-run "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$grown" "$seeds" > "$log" 2>&1; then
    echo "FAILED" > "$build/$target.result"
    return
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  seed_count=$(find "$seeds" -type f | wc -l)
  grown_count=$(find "$grown" -type f | wc -l)
  echo "$runs executions in ${seconds} s, $seed_count seeds, $grown_count new inputs kept" \
    > "$build/$target.result"
}
targets=()
for source in fuzz/*_fuzz.cc; do
  targets+=("$(basename "$source" .cc)")
done
for target in "${targets[@]}"; do
  rm -f "$build/$target.result"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_target "$target" &
done
wait
failed=0
for target in "${targets[@]}"; do
  result=$(cat "$build/$target.result" 2>/dev/null || echo FAILED)
  if [ "$result" = FAILED ]; then
    echo "$target: FAILED (last lines of $build/$target.log follow)"
    tail -n 40 "$build/$target.log"
    failed=1
  else
    echo "$target: $result"
  fi
done
exit "$failed"
