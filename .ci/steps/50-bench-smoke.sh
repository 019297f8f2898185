#!/bin/bash
# A short run of the benchmark, so that it keeps working: every part runs a
# few times inside its private network. The figures are printed, never judged.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
CLOCKHOP_BENCH_BUILD=${CLOCKHOP_BENCH_BUILD:-build-bench-smoke} timeout 600 bench/run --smoke
