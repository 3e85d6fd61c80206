#!/usr/bin/env bash
# Sets up the machine (once), then configures and builds kalshift.
#   BUILD_DIR   build directory (default: build)
#   SANITIZE=1  AddressSanitizer + UndefinedBehaviorSanitizer build with Clang,
#               which also holds the libFuzzer targets (scripts/fuzz.sh runs
#               them from it): one sanitized build serves both, and Clang
#               compiles it several times faster than GCC
#   THREAD_SANITIZE=1  ThreadSanitizer build with Clang of the thread_tests
#                      alone (the code that runs helper threads)
#   WINDOWS_BUILD  a Windows build directory (scripts/build-windows.sh) whose
#                  programs the e2e_windows tests run under wine
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The compiler cache (when installed) also serves another clone of the tree.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
build_dir=${BUILD_DIR:-$here/build}

bash "$here/scripts/setup.sh"
prefix=$(bash "$here/scripts/openssl-prefix.sh")

args=(-S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -n "$prefix" ] && args+=(-DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=OFF)
if [ -n "${WINDOWS_BUILD:-}" ]; then
  args+=(-DKALSHIFT_WINDOWS_BUILD="$WINDOWS_BUILD"
         -DKALSHIFT_WINDOWS_OPENSSL="$(bash "$here/scripts/openssl-prefix.sh" windows)")
else
  args+=(-DKALSHIFT_WINDOWS_BUILD= -DKALSHIFT_WINDOWS_OPENSSL=)
fi
if [ "${SANITIZE:-0}" = 1 ]; then
  # Line tables are all that the sanitizers' reports need (file and line of
  # every frame); full debug information made this build's compiling and
  # linking half as slow again.
  flags="-O2 -gline-tables-only -DNDEBUG"
  args+=(-DKALSHIFT_FUZZ=ON -DKALSHIFT_BENCH=OFF
         -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags")
  export CC=clang CXX=clang++
fi
targets=()
if [ "${THREAD_SANITIZE:-0}" = 1 ]; then
  flags="-O1 -gline-tables-only -DNDEBUG"
  args+=(-DKALSHIFT_THREAD_SANITIZE=ON -DKALSHIFT_BENCH=OFF
         -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags")
  targets=(--target thread_tests)
  export CC=clang CXX=clang++
fi
cmake "${args[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
