#!/usr/bin/env bash
# The test commands.
#
#   bash scripts/test.sh         the quick tier, for every change: the set-up,
#                                the normal build and the whole unit and
#                                end-to-end suite; when the Windows cross
#                                toolchain is installed also the Windows build
#                                and its unit tests and the end-to-end suite against it under wine
#   bash scripts/test.sh --all   everything CI runs: the quick tier, then the
#                                suite under AddressSanitizer and
#                                UndefinedBehaviorSanitizer, the sweep that
#                                fails every crypto-library allocation in turn,
#                                the Debian package tried in a clean Debian 12
#                                root, the Ansible role run against three
#                                local hosts, and every fuzz target for a
#                                minute
#
# Each phase prints its time as it ends, and the table of all of them with the
# total is printed at the end (also after a failure).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=phases.sh
source "$here/scripts/phases.sh"

all=0
case "${1:-}" in
  "") ;;
  --all) all=1 ;;
  *) echo "usage: $0 [--all]" >&2; exit 2 ;;
esac

# KALSHIFT_WINDOWS=install in the environment installs the Windows cross
# toolchain and wine in the set-up (see scripts/setup.sh).
phase set-up bash "$here/scripts/setup.sh"
# Tests run side by side, twice as many as there are processors: many of
# them wait more than they compute (flushes, child processes, wine), so that
# one per processor leaves processors idle.  KALSHIFT_TEST_JOBS overrides it.
test_jobs=${KALSHIFT_TEST_JOBS:-$((2 * $(nproc)))}
windows_build=""
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  windows_build="$here/build-windows"
else
  echo "test: no Windows cross toolchain (g++-mingw-w64-x86-64-posix, wine64): the Windows build is not tested" >&2
fi
# The thorough tier's own builds start now, in the background at a lower
# priority: they take the processors that the builds and suites of the
# quick tier leave idle, and are waited for where they are needed.
if [ "$all" = 1 ]; then
  phase_background "build (sanitizers, fuzz)" env BUILD_DIR="$here/build-asan" SANITIZE=1 bash "$here/scripts/build.sh"
  phase_background "build (threads)" env BUILD_DIR="$here/build-tsan" THREAD_SANITIZE=1 bash "$here/scripts/build.sh"
fi
if [ -n "$windows_build" ]; then
  phase "build (Windows)" env BUILD_DIR="$windows_build" bash "$here/scripts/build-windows.sh"
fi
phase build env BUILD_DIR="$here/build" WINDOWS_BUILD="$windows_build" bash "$here/scripts/build.sh"
phase suite ctest --test-dir "$here/build" --output-on-failure -j"$test_jobs" -E '^(wine|windows|e2e_windows)[.]'
if [ -n "$windows_build" ]; then
  phase "suite (Windows, wine)" ctest --test-dir "$here/build" --output-on-failure -j"$test_jobs" \
    -R '^(wine|windows|e2e_windows)[.]'
fi
[ "$all" = 1 ] || exit 0

# The fault sweep of the suite fails every 25th crypto-library allocation;
# this one fails every one of them on the password, key-file and RSA-user
# routes.  The sweep's cases are split by GoogleTest's sharding into as many
# runs of the test binary side by side as the suite runs tests (ctest's time
# limit for one test is too short for them); the cases of each route are
# dealt out in turn, so that the runs take about as long as one another.
# Each run leads a process group of its own, so that all of it can be
# stopped; every run is waited for, also when another one fails.
allocation_sweep() {
  local status=0 i log
  sweep_pids=()
  trap 'for pid in "${sweep_pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done; wait' EXIT
  rm -f "$here/build"/sweep-*.log
  for ((i = 0; i < test_jobs; i++)); do
    setsid env KALSHIFT_SWEEP_ALLOC_STEP=1 GTEST_TOTAL_SHARDS="$test_jobs" GTEST_SHARD_INDEX="$i" \
      "$here/build/tests/e2e_tests" --gtest_brief=1 \
      --gtest_filter='*/password_alloc*:*/keyfile_alloc*:*/rsa_alloc*' >"$here/build/sweep-$i.log" 2>&1 &
    sweep_pids+=($!)
  done
  for ((i = 0; i < test_jobs; i++)); do
    log="$here/build/sweep-$i.log"
    if ! wait "${sweep_pids[$i]}"; then
      status=1
      echo "allocation sweep, part $((i + 1)) of $test_jobs, FAILED, the end of $log:" >&2
      tail -n 60 "$log" >&2
    fi
  done
  sweep_pids=()
  [ "$status" = 0 ] || return 1
  echo "every allocation failed in turn on the password, key-file and RSA-user routes:" \
       "$(grep -h -o 'fault runs: [a-z]* alloc: [0-9]*' "$here/build"/sweep-*.log | awk '{s+=$5} END {print s}') runs, all as they must be"
}
phase "allocation sweep" allocation_sweep

# The Debian package, built from build/ and installed, tried and purged in
# a clean Debian 12 root (cached in /var/cache/kalshift-test-root).
package_and_try() {
  local deb
  deb=$(bash "$here/scripts/package.sh")
  echo "$deb" >"$here/build/package-path"
  bash "$here/scripts/package-test.sh" "$deb"
}
phase package package_and_try

# The Ansible role run with that package against three hosts reached
# through the local connection (tests/ansible/run.sh).
phase ansible bash -c 'bash "$1/tests/ansible/run.sh" "$(cat "$1/build/package-path")" "$1/build"' _ "$here"

phase_wait "build (sanitizers, fuzz)"
phase "suite (sanitizers)" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$here/build-asan" --output-on-failure -j"$test_jobs"

# The code that runs helper threads under ThreadSanitizer: its own tests,
# a few seconds.
phase_wait "build (threads)"
phase "suite (threads)" \
  env TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/thread_sanitizer.supp" \
  "$here/build-tsan/tests/thread_tests" --gtest_brief=1

# The fuzz targets, each for FUZZ_SECONDS (default 60) on its seed corpus,
# from the sanitizer build.
phase fuzz env BUILD_DIR="$here/build-asan" bash "$here/scripts/fuzz.sh"
