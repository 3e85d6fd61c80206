#!/usr/bin/env bash
# Sets up the machine (once), builds kalshift and every test, and runs them:
# first the normal build; then, when the Windows cross toolchain is
# installed, the end-to-end suite against the Windows build under wine; then
# the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target for a minute.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

windows_build=""
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  windows_build="$here/build-windows"
  BUILD_DIR="$windows_build" bash "$here/scripts/build-windows.sh"
else
  echo "test: no Windows cross toolchain (g++-mingw-w64-x86-64-posix, wine64): the Windows build is not tested" >&2
fi
BUILD_DIR="$here/build" WINDOWS_BUILD="$windows_build" bash "$here/scripts/build.sh"
ctest --test-dir "$here/build" --output-on-failure -j"$(nproc)" -E '^(wine|windows|e2e_windows)[.]'
if [ -n "$windows_build" ]; then
  ctest --test-dir "$here/build" --output-on-failure -j"$(nproc)" -R '^(wine|windows|e2e_windows)[.]'
fi
# The fault sweep above fails every 25th crypto-library allocation; here it
# fails every one of them on the password, key-file and RSA-user routes.
# (The test binary itself, since ctest's time limit for one test is too short.)
sweep() { KALSHIFT_SWEEP_ALLOC_STEP=1 "$here/build/tests/e2e_tests" --gtest_brief=1 \
            --gtest_filter="$2" >"$here/build/sweep-$1.log" 2>&1 ||
            { tail -n 60 "$here/build/sweep-$1.log"; return 1; }; }
sweep_pids=()
sweep password '*/password_alloc*:*/keyfile_alloc*' & sweep_pids+=($!)
sweep rsa-a '*/rsa_alloc0:*/rsa_alloc1' & sweep_pids+=($!)
sweep rsa-b '*/rsa_alloc2:*/rsa_alloc3' & sweep_pids+=($!)
for pid in "${sweep_pids[@]}"; do wait "$pid"; done
echo "every allocation failed in turn on the password, key-file and RSA-user routes:" \
     "$(grep -h -o 'fault runs: [a-z]* alloc: [0-9]*' "$here/build"/sweep-*.log | awk '{s+=$5} END {print s}') runs, all as they must be"

BUILD_DIR="$here/build-asan" SANITIZE=1 bash "$here/scripts/build.sh"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$here/build-asan" --output-on-failure -j"$(nproc)"

# The fuzz targets, each for FUZZ_SECONDS (default 60) on its seed corpus.
bash "$here/scripts/fuzz.sh"
