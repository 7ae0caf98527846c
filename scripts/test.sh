#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   ASan+UBSan build in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/ of the test
#                                programs whose code runs threads (http_tests,
#                                clocksync_tests, the watcher's tests with the
#                                programs they run)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

build="$root/build"
# CI builds treat warnings as errors; benchmarks are built by scripts/bench.sh.
cmake_args=(-DZL_WERROR=ON -DZL_BUILD_BENCHMARKS=OFF)
# Eight sources to a compiler run: each heavy header is parsed once per batch,
# which more than halves the CPU time of a cold build. A plain configure (and
# --tsan) builds file by file, so a source that lacks an include still shows.
unity_args=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8)
# Four processes per test program rather than one per test: each test program
# passes as one process, and under the sanitizers starting one costs seconds.
shard_args=(-DZL_TEST_SHARDS=4)
run=()
targets=()
if [[ "${1:-}" == "--sanitize" ]]; then
  build="$root/build-asan"
  # -O1 keeps the instrumented libraries quick; line tables are all a report needs.
  cmake_args+=(-DZL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "${unity_args[@]}"
               "${shard_args[@]}")
  # GCC 12's sanitizers need a fixed memory layout on hosts with high mmap randomisation.
  run=(setarch "$(uname -m)" -R)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
elif [[ "${1:-}" == "--tsan" ]]; then
  build="$root/build-tsan"
  cmake_args+=(-DZL_TSAN=ON -DCMAKE_BUILD_TYPE=Debug)
  run=(setarch "$(uname -m)" -R)
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  targets=(--target http_tests clocksync_tests watcher_tests build_tests buildmap_tests buildmods_tests
           footprints_tests backendsim watcher)
else
  cmake_args+=("${unity_args[@]}" "${shard_args[@]}")
fi

# Let ccache reuse objects across clones and build folders of the same tree.
# The sloppiness lets it cache files compiled with the tests' precompiled header.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros

jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja "${cmake_args[@]}"
cmake --build "$build" -j "$jobs" "${targets[@]}"
cd "$build"
if [[ ${#targets[@]} -gt 0 ]]; then
  # Only the tests of the programs built (each test carries its module's label).
  "${run[@]}" ctest --output-on-failure -j "$jobs" -L '^(http|clocksync|watcher|build|buildmap|buildmods|footprints)$'
else
  "${run[@]}" ctest --output-on-failure -j "$jobs"
fi
