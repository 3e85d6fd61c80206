#!/usr/bin/env bash
# The manual page renders without a single warning, both as man(1) shows it
# and through groff with every warning switched on.
# Usage: render.sh <page>
set -uo pipefail
page=${1:?usage: render.sh <page>}
status=0

check() {
  local what=$1; shift
  local warnings
  warnings=$("$@" 2>&1 >/dev/null)
  local rc=$?
  if [ "$rc" != 0 ] || [ -n "$warnings" ]; then
    echo "FAIL: $what (status $rc):"
    printf '%s\n' "$warnings"
    status=1
  else
    echo "ok: $what"
  fi
}

# man-db reads MANWIDTH and the locale: render at the usual and a narrow
# width, in UTF-8 and in ASCII.
for width in 80 60; do
  for locale in C.UTF-8 C; do
    check "man --warnings -l at width $width, $locale" \
      env MANWIDTH=$width LC_ALL=$locale MAN_KEEP_FORMATTING=0 man --warnings -l "$page"
  done
done
check "groff -ww -man -z" groff -ww -man -z "$page"
check "groff -ww -man -Tutf8" groff -ww -man -Tutf8 "$page"
exit $status
