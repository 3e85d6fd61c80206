#!/usr/bin/env bash
# Sets up the machine (once), builds the fuzz targets of fuzz/ with Clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz,
# and runs each on its seed corpus (fuzz/corpus/<target>, read only; new
# inputs go to build-fuzz/fuzz-work/<target>).
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_RUNS     executions per target; with both limits set, a target
#                 stops at whichever it reaches first
#   FUZZ_JOBS     targets fuzzed at once (default: the number of processors)
#   FUZZ_TIMEOUT  seconds one input may take before it counts as a hang
#                 (default 30; raise it for long runs on a busy machine)
#   FUZZ_BUILD_ONLY=1  build the targets and stop
#   BUILD_DIR     the build directory (default build-fuzz); one that already
#                 holds the fuzz targets (the sanitizer build of
#                 scripts/build.sh does) is built as it is configured
#   arguments     target names (default: every target)
# An input that crashes a target, leaks, trips a sanitizer or times out is
# kept under build-fuzz/fuzz-findings/<target>/ and the script fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The compiler cache (when installed) also serves another clone of the tree.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
build_dir=${BUILD_DIR:-$here/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}

bash "$here/scripts/setup.sh"
prefix=$(bash "$here/scripts/openssl-prefix.sh")
args=(-S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALSHIFT_FUZZ=ON
      -DKALSHIFT_TESTS=OFF -DKALSHIFT_BENCH=OFF)
[ -n "$prefix" ] && args+=(-DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=OFF)
if ! grep -qx 'KALSHIFT_FUZZ:BOOL=ON' "$build_dir/CMakeCache.txt" 2>/dev/null; then
  CC=clang CXX=clang++ cmake "${args[@]}" >/dev/null
fi
cmake --build "$build_dir" -j"$(nproc)"
[ "${FUZZ_BUILD_ONLY:-0}" != 1 ] || exit 0

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$here"/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
limit=(-max_total_time="$seconds")
[ -n "${FUZZ_RUNS:-}" ] && limit+=(-runs="$FUZZ_RUNS")

run_one() {
  local target=$1
  local work="$build_dir/fuzz-work/$target" findings="$build_dir/fuzz-findings/$target"
  mkdir -p "$work" "$findings"
  local log="$build_dir/fuzz-work/$target.log"
  if "$build_dir/fuzz/fuzz_$target" "${limit[@]}" -timeout="${FUZZ_TIMEOUT:-30}" -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$work" "$here/fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz $target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') executions, nothing found"
  else
    echo "fuzz $target: FOUND A FAULT, see $log and $findings/"
    tail -n 40 "$log"
    return 1
  fi
}

# A new target starts as soon as any running one ends.
status=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
