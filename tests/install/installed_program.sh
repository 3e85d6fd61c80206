#!/usr/bin/env bash
# The install step as a user runs it: `cmake --install` into a prefix, the
# installation moved elsewhere as a whole, and the program run from there
# with no OpenSSL variable set and the OpenSSL prefix of the build out of
# its run paths.  It converts the sample file and starts in FIPS mode with
# its own FIPS provider; no run path names the build tree or /opt.
#   installed_program.sh <build dir> <source dir>
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/first" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
mv "$work/first" "$work/moved"
p=$work/moved
for f in "$p/bin/kalshift" "$p/lib/kalshift/libcrypto.so.3" "$p/lib/kalshift/fips.so" \
         "$p/lib/kalshift/openssl" "$p/lib/kalshift/fipsmodule.cnf" "$p/share/doc/kalshift/README.md" \
         "$p/share/doc/kalshift/LICENSE.OpenSSL"; do
  [ -f "$f" ] || fail "$f is not installed"
done
[ -z "$(find "$p" -name '*test*' -o -name 'bench_*' -o -name 'fuzz_*' -o -name 'kalshift_faults')" ] ||
  fail "a test, benchmark or fuzz target is installed"
runpath=$(readelf -d "$p/bin/kalshift" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
[ "$runpath" = '$ORIGIN/../lib/kalshift' ] || fail "run path of bin/kalshift: [$runpath]"
for f in "$p"/lib/kalshift/*; do
  if readelf -d "$f" >/dev/null 2>&1; then
    if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qv '\[\$ORIGIN\]'; then fail "run path of $f"; fi
  fi
done
# (The bundled libcrypto keeps the directories of its build as its defaults,
# which the program overrides: only what the loader follows counts here.)
if readelf -d "$p/bin/kalshift" "$p"/lib/kalshift/* 2>/dev/null | grep -E 'R(UN)?PATH|NEEDED' |
     grep -F -e "$build" -e /opt/; then
  fail "a run path or needed library names the build tree or /opt"
fi

cd "$work"
cp "$source/examples/report.txt.kal" "$source/examples/password.txt" .
run() { env -u OPENSSL_CONF -u OPENSSL_MODULES -u KALMOR_FIPS -u LD_LIBRARY_PATH "$p/bin/kalshift" "$@"; }
run --password-file=password.txt --outdir=converted report.txt.kal 2>&1 | tee out.txt
grep -qF "Converted report.txt.kal to converted/report.txt.kal" out.txt || fail "conversion"
run --check converted/report.txt.kal | grep -qF ": 2026102 format" || fail "check of the new file"
status=0
run --fips --version >version.txt 2>&1 || status=$?
cat version.txt
[ "$status" = 1 ] || fail "--fips --version ended with $status"
grep -q "^FIPS mode on, provider: OpenSSL FIPS Provider" version.txt || fail "FIPS provider not loaded"
echo "installed program works from a moved prefix"
