#!/usr/bin/env bash
# Sets up the machine (once, with the OpenSSL cross-built for Windows), then
# cross-builds kalshift.exe, kalshift_faults.exe and the test card modules
# (DLLs) for Windows x86-64 with the MinGW-w64 toolchain.
#   BUILD_DIR   build directory (default: build-windows)
# Needs Debian's g++-mingw-w64-x86-64-posix and wine64.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The compiler cache (when installed) also serves another clone of the tree.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
build_dir=${BUILD_DIR:-$here/build-windows}

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
  echo "build-windows: the cross toolchain is missing: apt-get install g++-mingw-w64-x86-64-posix wine64" >&2
  exit 1
fi
bash "$here/scripts/setup.sh"
prefix=$(bash "$here/scripts/openssl-prefix.sh" windows)
[ -n "$prefix" ] || { echo "build-windows: no OpenSSL for Windows was built" >&2; exit 1; }

cmake -S "$here" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOPENSSL_ROOT_DIR="$prefix" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
