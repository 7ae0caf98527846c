#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-16 under ASan+UBSan in
# build-fuzz/ and runs them.
#   scripts/fuzz.sh                   every target, 60 seconds each
#   scripts/fuzz.sh TARGET [SECONDS]  one target (name without "_fuzz")
#   scripts/fuzz.sh all SECONDS       every target, one after the other
# Corpora grow in build-fuzz/corpus/<target> (outside git), seeded from
# fuzz/seeds/<target>; crashes land in build-fuzz/findings/<target>.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

target=${1:-all}
seconds=${2:-60}
build="$root/build-fuzz"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZL_FUZZ=ON -DZL_SANITIZE=ON -DZL_BUILD_BENCHMARKS=OFF >/dev/null
if [[ "$target" == all ]]; then
  cmake --build "$build" -j4 --target fuzz_targets
  mapfile -t targets < <(cd "$root/fuzz" && ls -- *_fuzz.cpp | sed 's/_fuzz\.cpp$//')
else
  cmake --build "$build" -j4 --target "${target}_fuzz"
  targets=("$target")
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for name in "${targets[@]}"; do
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  seeds=()
  [[ -d "$root/fuzz/seeds/$name" ]] && seeds=("$root/fuzz/seeds/$name")
  echo "== $name: $seconds s"
  # Sanitizer builds need a fixed memory layout on hosts with high mmap randomisation.
  setarch "$(uname -m)" -R "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "${seeds[@]}"
done
