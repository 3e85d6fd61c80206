#!/usr/bin/env bash
# Builds the Debian package of kalshift and prints its path,
# build/kalshift_<version>_amd64.deb, on stdout (everything else goes to
# stderr):
#
#   1. the build (scripts/build.sh when build/ is not configured yet, else
#      the program alone), then `cmake --install --strip` into a staging
#      root under build/ (the program, the bundled OpenSSL parts in
#      /usr/lib/kalshift, the documentation);
#   2. the Debian files of packaging/debian: control (Depends from
#      dpkg-shlibdeps, the bundled libraries left out), postinst, prerm and postrm
#      (the FIPS provider's checksum file made on the installing machine and
#      removed again), copyright, changelog.Debian.gz, md5sums;
#   3. `dpkg-deb --root-owner-group --build`, then `lintian --fail-on error`.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
exec 3>&1 1>&2
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

log() { echo "package: $*" >&2; }

if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --target kalshift -j"$(nproc)"
else
  BUILD_DIR=$build bash "$here/scripts/build.sh"
fi
upstream=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$upstream" ] || { log "no project version in $build/CMakeCache.txt"; exit 1; }
version=$upstream-1
arch=$(dpkg --print-architecture)
[ "$arch" = amd64 ] || { log "the package is made for amd64, this machine is $arch"; exit 1; }

stage=$build/deb-root
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" --prefix /usr --strip >&2
[ -d "$stage/usr/lib/kalshift" ] ||
  log "no bundled OpenSSL (the system's serves the program): the package depends on the system's libraries alone"

doc=$stage/usr/share/doc/kalshift
mkdir -p "$doc" "$stage/DEBIAN"
cp "$here/packaging/debian/copyright" "$doc/copyright"
# Debian keeps the licence in its copyright file: OpenSSL's text need not
# stand beside it a second time.
rm -f "$doc/LICENSE.OpenSSL"
changed=$(git -C "$here" log -1 --format=%aD 2>/dev/null || date -R)
printf 'kalshift (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- The kalshift developers <kalshift@example.org>  %s\n' \
  "$version" "$upstream" "$changed" | gzip -9n >"$doc/changelog.Debian.gz"
find "$stage/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} + 2>/dev/null || true

# Depends: what the program and the bundled parts need of the system.  The
# bundled libraries are found through the run paths ($ORIGIN) in the
# staging root, which is the package itself, so they add nothing.
elves=()
while IFS= read -r f; do
  if file -b "$f" | grep -q '^ELF'; then elves+=("$f"); fi
done < <(find "$stage/usr" -type f)
shlibs_work=$(mktemp -d)
trap 'rm -rf "$shlibs_work"' EXIT
mkdir -p "$shlibs_work/debian"
printf 'Source: kalshift\n\nPackage: kalshift\nArchitecture: amd64\n' >"$shlibs_work/debian/control"
depends=$(cd "$shlibs_work" && dpkg-shlibdeps -O -S"$stage" -l"$stage/usr/lib/kalshift" "${elves[@]}" |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { log "dpkg-shlibdeps found no dependencies"; exit 1; }

installed_size=$(du -k -s --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  "$here/packaging/debian/control.in" >"$stage/DEBIAN/control"
install -m 0755 "$here/packaging/debian/postinst" "$here/packaging/debian/prerm" "$here/packaging/debian/postrm" "$stage/DEBIAN/"
(cd "$stage" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
find "$stage" -type d -exec chmod 0755 {} +

deb=$build/kalshift_${version}_${arch}.deb
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >&2
log "lintian $deb"
lintian --fail-on error --display-info "$deb" >&2 || { log "lintian reports errors"; exit 1; }
echo "$deb" >&3
