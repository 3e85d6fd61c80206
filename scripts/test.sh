#!/usr/bin/env bash
# Sets up the machine (once), builds kalshift and every test, and runs them:
# first the normal build, then the whole suite again under AddressSanitizer
# and UndefinedBehaviorSanitizer, then every fuzz target for a minute.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

BUILD_DIR="$here/build" bash "$here/scripts/build.sh"
ctest --test-dir "$here/build" --output-on-failure -j"$(nproc)"
# The fault sweep above fails every 25th crypto-library allocation; on the
# password and key-file routes it fails every one of them once more here.
KALSHIFT_SWEEP_ALLOC_STEP=1 ctest --test-dir "$here/build" --output-on-failure -j"$(nproc)" \
  -R 'FaultSweep.*/(password|keyfile)_alloc'

BUILD_DIR="$here/build-asan" SANITIZE=1 bash "$here/scripts/build.sh"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$here/build-asan" --output-on-failure -j"$(nproc)"

# The fuzz targets, each for FUZZ_SECONDS (default 60) on its seed corpus.
bash "$here/scripts/fuzz.sh"
