#!/usr/bin/env bash
# Idempotent machine set-up: Debian packages for the build and the tests, and
# an OpenSSL 3.5+ with its FIPS provider.  Prints nothing but progress to
# stderr; the OpenSSL prefix it settled on is written to build/openssl-prefix
# by the build script, not here.
set -euo pipefail

OPENSSL_BASE=${KALSHIFT_OPENSSL_BASE:-/opt/kalshift-openssl}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

log() { echo "setup: $*" >&2; }

packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libp11-kit-dev
          libacl1-dev libattr1-dev acl clang libclang-rt-14-dev
          softhsm2 opensc tmux perl dpkg-dev ca-certificates)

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
  for d in $(ls -d "$OPENSSL_BASE"/3.* 2>/dev/null | sort -V -r); do
    if [ -f "$d/.complete" ]; then echo "$d"; return 0; fi
  done
  return 1
}

if system_ok; then
  log "system OpenSSL $(pkg-config --modversion openssl) is recent enough"
  exit 0
fi
if p=$(existing_prefix); then
  log "using OpenSSL in $p"
  exit 0
fi

log "building OpenSSL 3.5 with the FIPS provider (takes a few minutes, once)"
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
cd "$work"
for v in $versions; do
  case "$v" in 3.5.*|3.6.*|3.[7-9].*) ;; *) continue ;; esac
  log "fetching openssl source $v"
  if apt-get source -qq --download-only "openssl=$v" >/dev/null 2>&1; then fetched=$v; break; fi
  rm -f ./*
done
[ -n "$fetched" ] || { log "no OpenSSL 3.5 source could be fetched"; exit 1; }
orig=$(ls openssl_*.orig.tar.* | head -n1)
tar xf "$orig"
srcdir=$(find . -maxdepth 1 -type d -name 'openssl-*' | head -n1)
upstream=${fetched%%-*}
prefix="$OPENSSL_BASE/$upstream"

# The build's output goes to a log that is kept beside the installations
# (the work directory goes when the script ends), so that a failed build can
# be looked into; the tail of it is shown at once.
build_log="$work/build.log"
kept_log="$OPENSSL_BASE/build-$upstream.log"
keep_build_log() {
  { $SUDO mkdir -p "$OPENSSL_BASE" && $SUDO cp "$build_log" "$kept_log"; } 2>/dev/null ||
    kept_log="not kept, $OPENSSL_BASE is not writable"
}
build_step() {
  local step=$1
  shift
  echo "=== $step: $*" >>"$build_log"
  if ! "$@" >>"$build_log" 2>&1; then
    keep_build_log
    log "OpenSSL $step failed; the last 40 lines of its log ($kept_log):"
    tail -n 40 "$build_log" >&2
    exit 1
  fi
}

cd "$srcdir"
build_step configure ./Configure --prefix="$prefix" --libdir=lib enable-fips no-docs no-tests shared linux-x86_64 \
  "-Wl,-rpath,$prefix/lib"
build_step make make -j"$(nproc)"
build_step install $SUDO make install_sw install_fips
keep_build_log
$SUDO touch "$prefix/.complete"
log "OpenSSL $upstream installed in $prefix (build log: $kept_log)"
