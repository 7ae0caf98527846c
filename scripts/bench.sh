#!/usr/bin/env bash
# Builds the benchmark programs (Release, in build-bench/); they are run by hand.
#   scripts/bench.sh [target...]   e.g. scripts/bench.sh TableReader_bench
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZL_BUILD_BENCHMARKS=ON
if [[ $# -gt 0 ]]; then
  cmake --build "$build" -j "$(nproc)" --target "$@"
else
  cmake --build "$build" -j "$(nproc)"
fi
echo "Benchmark programs are in $build (find \"$build\" -name '*_bench' -type f)."
