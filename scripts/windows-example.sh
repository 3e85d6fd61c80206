#!/usr/bin/env bash
# Converts the sample old file of examples/ with the Windows build's
# kalshift.exe under wine, in a scratch directory, and checks what it
# prints and leaves: the format check, a conversion into --outdir, one in
# place, and the check of the new files.
#   $1  the Windows build directory (default: build-windows)
# Uses $WINEPREFIX (default: a prefix inside the build directory).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-windows}
export WINEPREFIX=${WINEPREFIX:-$build/wine-prefix} WINEDEBUG=${WINEDEBUG:--all}
tool="$build/kalshift.exe"
work=$(mktemp -d /tmp/kalshift-windows-example.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$here/examples/report.txt.kal" "$here/examples/password.txt" "$work/"
cd "$work"

failed=0
expect() {  # expect <what> <wanted output> <command...>
  local what=$1 wanted=$2 got
  shift 2
  if ! got=$("$@" 2>&1); then echo "windows example: $what: exit status $?" >&2; failed=1; fi
  if [ "$got" != "$wanted" ]; then
    printf 'windows example: %s printed\n%s\ninstead of\n%s\n' "$what" "$got" "$wanted" >&2
    failed=1
  fi
}
expect "check of the old file" "report.txt.kal: old format, convert with kalshift" \
  wine "$tool" --check report.txt.kal
expect "conversion into --outdir" 'Converted report.txt.kal to converted\report.txt.kal (2023103 to 2026102)' \
  wine "$tool" --password-file=password.txt --outdir=converted -o report.txt.kal
expect "check of the new file" 'converted\report.txt.kal: 2026102 format' \
  wine "$tool" --check 'converted\report.txt.kal'
expect "conversion in place" 'Converted report.txt.kal (2023103 to 2026102)' \
  wine "$tool" --password-file=password.txt report.txt.kal
expect "check of the file converted in place" 'report.txt.kal: 2026102 format' \
  wine "$tool" --check report.txt.kal
cmp -s report.txt.kal converted/report.txt.kal && { echo "windows example: the two new files are the same bytes (no fresh salt)" >&2; failed=1; }
leftovers=$(ls -A | grep -v -x -e report.txt.kal -e password.txt -e converted || true)
[ -z "$leftovers" ] || { echo "windows example: files left behind: $leftovers" >&2; failed=1; }
[ "$failed" = 0 ] && echo "windows example: kalshift.exe converted the sample file under wine, in place and into --outdir"
exit "$failed"
