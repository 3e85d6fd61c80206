#!/usr/bin/env bash
# Installs the Debian package in a clean Debian 12 root and tries it there as
# an administrator would, with nothing of the build tree or of /opt
# reachable:
#
#   bash scripts/package-test.sh [build/kalshift_<version>_amd64.deb]
#
# The root is `debootstrap --variant=minbase bookworm` from the mirror of
# this machine's apt configuration (scripts/debian-mirror.sh), cached in
# /var/cache/kalshift-test-root (KALSHIFT_TEST_ROOT names another place) and
# made again when it is older than the apt package list it came from, or
# broken.  The test works on a copy of it (an overlay when the kernel has
# one, else cp -a), so the cache stays clean.  In the copy: install the
# package, `kalshift --version`, convert the sample file, `kalshift --fips
# --version` (the packaged FIPS provider loads and passes its self-test), a
# conversion in FIPS mode refused, then purge and check that nothing of the
# package is left.  Prints the transcript on stdout.  Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${KALSHIFT_TEST_ROOT:-/var/cache/kalshift-test-root}
suite=bookworm

deb=${1:-}
if [ -z "$deb" ]; then
  deb=$(ls -t "$here"/build/kalshift_*_amd64.deb 2>/dev/null | head -n1 || true)
fi
[ -n "$deb" ] && [ -f "$deb" ] || { echo "package-test: no package; run scripts/package.sh first" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "package-test: needs root (debootstrap, chroot, mount)" >&2; exit 1; }

log() { echo "package-test: $*" >&2; }

# The apt package list of the mirror's suite on this machine; the cached
# root is made again when that list is newer than the root.
mirror=$(bash "$here/scripts/debian-mirror.sh" "$suite") ||
  { log "no $suite mirror in the apt configuration"; exit 1; }
list_name=$(echo "${mirror#*://}" | sed 's#/*$##; s#/#_#g')_dists_${suite}_
newest_list=$(ls -t /var/lib/apt/lists/"${list_name}"*Packages* /var/lib/apt/lists/"${list_name}"*Release 2>/dev/null |
  head -n1 || true)

root_usable() {
  [ -f "$cache/.kalshift-complete" ] || return 1
  if [ -n "$newest_list" ] && [ "$newest_list" -nt "$cache/.kalshift-complete" ]; then
    log "the cached root is older than $newest_list"
    return 1
  fi
  chroot "$cache" /bin/sh -c 'dpkg --version && apt-get --version' >/dev/null 2>&1 || {
    log "the cached root is broken"
    return 1
  }
}

if ! root_usable; then
  log "making a Debian 12 root in $cache (debootstrap --variant=minbase $suite, a few minutes)"
  rm -rf "$cache"
  mkdir -p "$(dirname "$cache")"
  debootstrap --variant=minbase "$suite" "$cache.new" "$mirror" >&2 || {
    rm -rf "$cache.new"
    log "debootstrap failed"
    exit 1
  }
  rm -rf "$cache.new"/var/cache/apt/archives/*.deb
  touch "$cache.new/.kalshift-complete"
  mv "$cache.new" "$cache"
fi

# The working copy, its mounts undone and its files removed however the test ends.
work=$(mktemp -d /tmp/kalshift-package-test.XXXXXX)
root=$work/root
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[$i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$root" "$work/upper" "$work/overlay-work"
if mount -t overlay overlay -o "lowerdir=$cache,upperdir=$work/upper,workdir=$work/overlay-work" "$root" 2>/dev/null; then
  mounts+=("$root")
  copy="an overlay on $cache"
else
  cp -a "$cache/." "$root/"
  copy="a copy of $cache"
fi
mount -t proc proc "$root/proc"
mounts+=("$root/proc")
# A terminal device space of its own for apt's log of dpkg.
mkdir -p "$root/dev/pts"
if mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" 2>/dev/null; then mounts+=("$root/dev/pts"); fi

pkg=$(basename "$deb")
mkdir -p "$root/root/sample"
cp "$deb" "$root/root/$pkg"
cp "$here/examples/report.txt.kal" "$here/examples/password.txt" "$root/root/sample/"

# Runs a command in the root as the transcript shows it; its status must be
# the one given (default 0).  Output goes to the transcript and to
# $work/out (stdout) and $work/err (stderr).
in_root() {
  local expected=$1 status=0
  shift
  echo "# $*"
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    /bin/sh -c "cd /root/sample && $*" >"$work/out" 2>"$work/err" || status=$?
  sed 's/^/  /' "$work/out"
  sed 's/^/  (stderr) /' "$work/err"
  if [ "$status" != "$expected" ]; then
    echo "FAILED: status $status, expected $expected"
    return 1
  fi
  echo "  (status $status)"
}
expect_in() {  # expect_in <out|err|any> <text>: the last command printed the text there
  local files=("$work/$1")
  [ "$1" = any ] && files=("$work/out" "$work/err")
  cat "${files[@]}" | grep -qF -- "$2" || { echo "FAILED: the last command did not print: $2"; return 1; }
}

# What the root holds before the package, to compare with after the purge.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/log -o -path ./var/cache \
      -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./root \) -prune -o -print | sort)
}

echo "Debian 12 root: $copy ($(cat "$root/etc/debian_version")), mirror from the apt configuration: $mirror"
echo "package: $pkg"
snapshot >"$work/before"
in_root 0 "apt-get install -y /root/$pkg"
in_root 0 "dpkg -s kalshift | sed -n '/^Version/p;/^Depends/p;/^Suggests/p'"
in_root 0 "dpkg -L kalshift"
grep -v '^/\.$' "$work/out" >"$work/listed"
in_root 0 "ls -l /usr/lib/kalshift"
expect_in out fipsmodule.cnf
in_root 1 "kalshift --version"
expect_in out "FIPS mode off, provider: OpenSSL Default Provider"
in_root 0 "kalshift --check report.txt.kal"
expect_in out "report.txt.kal: old format, convert with kalshift"
in_root 0 "kalshift --password-file=password.txt --outdir=converted report.txt.kal"
expect_in any "Converted report.txt.kal to converted/report.txt.kal (2023103 to 2026102)"
in_root 0 "kalshift --check converted/report.txt.kal"
expect_in out "converted/report.txt.kal: 2026102 format"
in_root 1 "kalshift --fips --version"
expect_in out "FIPS mode on, provider: OpenSSL FIPS Provider"
in_root 1 "kalshift --fips --password-file=password.txt report.txt.kal"
expect_in err "ERROR: Old format files cannot be read in FIPS mode, rerun kalshift with --no-fips"
in_root 0 "kalshift --check report.txt.kal"
expect_in out "report.txt.kal: old format, convert with kalshift"
in_root 0 "apt-get purge -y kalshift"
in_root 1 "dpkg -s kalshift"
snapshot >"$work/after"

# Nothing the package listed, nor anything else it made, is left.
left=$(while read -r path; do
  if [ -e "$root$path" ] || [ -L "$root$path" ]; then
    grep -qxF ".$path" "$work/before" || echo "$path"
  fi
done <"$work/listed")
added=$(comm -13 "$work/before" "$work/after")
echo "# after the purge: of the $(wc -l <"$work/listed") paths dpkg listed, left: ${left:-none}; new in the root: ${added:-none}"
[ -z "$left" ] && [ -z "$added" ] || { echo "FAILED: the purge left parts of the package"; exit 1; }
echo "package test passed"
