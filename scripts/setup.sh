#!/usr/bin/env bash
# Idempotent machine set-up: Debian packages for the build and the tests, and
# an OpenSSL 3.5+ with its FIPS provider.  When the Windows cross toolchain
# (x86_64-w64-mingw32-g++-posix) and wine are installed, also an OpenSSL 3.5+
# cross-built for Windows x86-64.  KALSHIFT_WINDOWS=install installs that
# toolchain and wine first; KALSHIFT_WINDOWS=0 leaves Windows out.  Prints
# nothing but progress to stderr.
set -euo pipefail

OPENSSL_BASE=${KALSHIFT_OPENSSL_BASE:-/opt/kalshift-openssl}
WINDOWS_OPENSSL_BASE=${KALSHIFT_WINDOWS_OPENSSL_BASE:-/opt/kalshift-openssl-mingw64}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

log() { echo "setup: $*" >&2; }

packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libp11-kit-dev
          libacl1-dev libattr1-dev acl clang libclang-rt-14-dev
          softhsm2 opensc tmux perl dpkg-dev ca-certificates ccache
          nlohmann-json3-dev jq debootstrap lintian patchelf)
# The manual page's renderer and bash's completion helpers, for the tests of
# doc/kalshift.1 and completion/kalshift.
packages+=(man-db groff-base bash-completion)
# The Ansible role's test: the engine and its linter.
packages+=(ansible-core ansible-lint)
if [ "${KALSHIFT_WINDOWS:-}" = install ]; then packages+=(g++-mingw-w64-x86-64-posix wine64); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
apt_updated=0
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  $SUDO apt-get update -qq
  apt_updated=1
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# An OpenSSL of 3.5 or later: the system's when it is new enough, otherwise a
# build from Debian's trixie source package into a versioned prefix.
system_ok() {
  local v
  v=$(pkg-config --modversion openssl 2>/dev/null || echo 0)
  [ "$(printf '%s\n3.5.0\n' "$v" | sort -V | head -n1)" = "3.5.0" ] &&
    [ -n "$(find /usr/lib /usr/lib64 -name fips.so -path '*ossl-modules*' 2>/dev/null | head -n1)" ]
}

existing_prefix() {
  local d
  for d in $(ls -d "$1"/3.* 2>/dev/null | sort -V -r); do
    if [ -f "$d/.complete" ]; then echo "$d"; return 0; fi
  done
  return 1
}

windows_wanted() {
  [ "${KALSHIFT_WINDOWS:-1}" != 0 ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null &&
    command -v wine >/dev/null
}

linux_needed=1
if system_ok; then
  log "system OpenSSL $(pkg-config --modversion openssl) is recent enough"
  linux_needed=0
elif p=$(existing_prefix "$OPENSSL_BASE"); then
  log "using OpenSSL in $p"
  linux_needed=0
fi
windows_needed=0
if windows_wanted; then
  if p=$(existing_prefix "$WINDOWS_OPENSSL_BASE"); then
    log "using OpenSSL for Windows in $p"
  else
    windows_needed=1
  fi
fi
[ "$linux_needed" = 1 ] || [ "$windows_needed" = 1 ] || exit 0

# The source, once for both builds.
mirror=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
if [ -z "$mirror" ]; then
  mirror=$(awk '$1=="deb"{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
fi
[ -n "$mirror" ] || { log "no Debian mirror found in the apt sources"; exit 1; }

src_list=/etc/apt/sources.list.d/kalshift-trixie-src.list
work=$(mktemp -d /tmp/kalshift-openssl.XXXXXX)
cleanup() { $SUDO rm -f "$src_list"; rm -rf "$work"; $SUDO apt-get update -qq >/dev/null 2>&1 || true; }
trap cleanup EXIT
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" | $SUDO tee "$src_list" >/dev/null
$SUDO apt-get update -qq

versions=$(apt-cache showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -V -r -u)
fetched=""
mkdir -p "$work/download"
cd "$work/download"
for v in $versions; do
  case "$v" in 3.5.*|3.6.*|3.[7-9].*) ;; *) continue ;; esac
  log "fetching openssl source $v"
  if apt-get source -qq --download-only "openssl=$v" >/dev/null 2>&1; then fetched=$v; break; fi
  rm -f ./*
done
[ -n "$fetched" ] || { log "no OpenSSL 3.5 source could be fetched"; exit 1; }
orig=$(ls "$work"/download/openssl_*.orig.tar.* | head -n1)
upstream=${fetched%%-*}

# The build's output goes to a log that is kept beside the installations
# (the work directory goes when the script ends), so that a failed build can
# be looked into; the tail of it is shown at once.
build_step() {
  local step=$1
  shift
  echo "=== $step: $*" >>"$build_log"
  if ! "$@" >>"$build_log" 2>&1; then
    { $SUDO mkdir -p "$base" && $SUDO cp "$build_log" "$kept_log"; } 2>/dev/null ||
      kept_log="not kept, $base is not writable"
    log "OpenSSL $step failed; the last 40 lines of its log ($kept_log):"
    tail -n 40 "$build_log" >&2
    exit 1
  fi
}

# Unpacks a fresh source tree for one build into $work/<name> and enters it.
unpack() {
  mkdir -p "$work/$1"
  tar xf "$orig" -C "$work/$1"
  cd "$(find "$work/$1" -maxdepth 1 -mindepth 1 -type d -name 'openssl-*' | head -n1)"
}

# OpenSSL is built whole, though kalshift itself uses only some of
# libcrypto: a PKCS#11 module that the program loads shares the program's
# libcrypto and may use any part of it (SoftHSM2 needs the engine functions,
# for one), so a libcrypto built without some parts would fail to load it.

build_linux() {
  log "building OpenSSL $upstream with the FIPS provider (takes a few minutes, once)"
  base=$OPENSSL_BASE
  prefix="$base/$upstream"
  build_log="$work/build-linux.log"
  kept_log="$base/build-$upstream.log"
  unpack linux
  build_step configure ./Configure --prefix="$prefix" --libdir=lib enable-fips no-docs no-tests shared linux-x86_64 \
    "-Wl,-rpath,$prefix/lib"
  # libcrypto and libssl as shared libraries only: their static archives
  # are compiled from a second copy of every one of their objects (some 930
  # of the 2,200 the build compiles) and nothing here links them.
  local libs
  libs=$(printf 'kalshift-libs:\n\t@echo $(LIBS)\n' | make -s -f Makefile -f - kalshift-libs)
  libs=$(echo " $libs " | sed 's/ libcrypto[.]a / /; s/ libssl[.]a / /')
  build_step make make -j"$(nproc)" LIBS="$libs" INSTALL_LIBS=
  build_step install $SUDO make install_sw install_fips LIBS="$libs" INSTALL_LIBS=
  # The licence goes with the parts that an installation of kalshift
  # bundles (cmake/InstallPrivateOpenSsl.cmake).
  $SUDO cp LICENSE.txt "$prefix/LICENSE.txt"
  $SUDO cp "$build_log" "$kept_log"
  $SUDO touch "$prefix/.complete"
  log "OpenSSL $upstream installed in $prefix (build log: $kept_log)"
}

build_windows() {
  # Cross-built with the posix-thread flavour of the MinGW-w64 toolchain;
  # libcrypto is linked statically into the programs, the FIPS provider
  # stays a DLL of its own.  Its configuration (the module's checksum) is
  # written by the Windows openssl.exe itself, under wine.
  log "building OpenSSL $upstream for Windows with the FIPS provider (takes a few minutes, once)"
  base=$WINDOWS_OPENSSL_BASE
  prefix="$base/$upstream"
  build_log="$work/build-windows.log"
  kept_log="$base/build-$upstream.log"
  unpack windows
  build_step configure ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- \
    CC=gcc-posix CXX=g++-posix --prefix="$prefix" --libdir=lib enable-fips no-docs no-tests no-shared
  build_step make make -j"$(nproc)"
  build_step install $SUDO make install_sw
  $SUDO mkdir -p "$prefix/lib/ossl-modules" "$prefix/ssl"
  $SUDO cp providers/fips.dll "$prefix/lib/ossl-modules/fips.dll"
  build_step fipsinstall env WINEDEBUG=-all WINEPREFIX="$work/wine" wine "$prefix/bin/openssl.exe" fipsinstall \
    -module "$prefix/lib/ossl-modules/fips.dll" -out "$work/fipsmodule.cnf"
  $SUDO cp "$work/fipsmodule.cnf" "$prefix/ssl/fipsmodule.cnf"
  $SUDO cp "$build_log" "$kept_log"
  $SUDO touch "$prefix/.complete"
  log "OpenSSL $upstream for Windows installed in $prefix (build log: $kept_log)"
}

# When both are needed they are built side by side: each has steps that
# keep one processor busy at most (configuring, linking, the Windows
# module's check under wine), which the other one's compiling fills.
# Each runs in a subshell of its own (its own directory and variables, and
# errexit in force); both are waited for, also when one of them fails.
windows_pid=""
if [ "$windows_needed" = 1 ] && [ "$linux_needed" = 1 ]; then
  (build_windows) &
  windows_pid=$!
elif [ "$windows_needed" = 1 ]; then
  build_windows
fi
status=0
if [ "$linux_needed" = 1 ]; then
  (build_linux) &
  wait $! || status=1
fi
if [ -n "$windows_pid" ]; then wait "$windows_pid" || status=1; fi
exit "$status"
