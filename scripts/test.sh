#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   ASan+UBSan build in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/ of the test
#                                programs whose code runs threads (http_tests,
#                                watcher_tests with the programs they run)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

build="$root/build"
# CI builds treat warnings as errors; benchmarks are built by scripts/bench.sh.
# Line tables are all the debug information a failure's stack trace needs; full
# debug information makes every object and every link larger.
cmake_args=(-DZL_WERROR=ON -DZL_BUILD_BENCHMARKS=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
run=()
targets=()
if [[ "${1:-}" == "--sanitize" ]]; then
  build="$root/build-asan"
  # Assertions stay on; -O1 runs the instrumented tests several times faster than
  # -O0 (the test programs themselves stay at -O0, see cmake/ZlModule.cmake).
  cmake_args+=(-DZL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1")
  # GCC 12's sanitizers need a fixed memory layout on hosts with high mmap randomisation.
  run=(setarch "$(uname -m)" -R)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
elif [[ "${1:-}" == "--tsan" ]]; then
  build="$root/build-tsan"
  cmake_args+=(-DZL_TSAN=ON -DCMAKE_BUILD_TYPE=Debug)
  run=(setarch "$(uname -m)" -R)
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  targets=(--target http_tests watcher_tests backendsim watcher)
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
  "${run[@]}" ctest --output-on-failure -j "$jobs" -L '^(http|watcher)$'
else
  "${run[@]}" ctest --output-on-failure -j "$jobs"
fi
