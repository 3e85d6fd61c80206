#!/usr/bin/env bash
# scripts/debian-mirror.sh on a table of apt configurations: the mirror of
# the bookworm binary source, whether written one-line or deb822, and none
# when there is only a source package entry, a disabled stanza or another
# suite.
#   debian_mirror.sh <source dir>
set -euo pipefail
script=$1/scripts/debian-mirror.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check <expected or "-"> <what> <file=content>...
check() {
  local expected=$1 what=$2 got status=0
  shift 2
  rm -rf "$work/etc"
  mkdir -p "$work/etc/sources.list.d"
  for spec in "$@"; do printf '%b' "${spec#*=}" >"$work/etc/${spec%%=*}"; done
  got=$(KALSHIFT_APT_ETC=$work/etc bash "$script") || status=$?
  if [ "$expected" = - ]; then
    [ "$status" = 1 ] && [ -z "$got" ] || { echo "FAILED $what: got [$got] status $status, expected none"; failures=1; }
  else
    [ "$status" = 0 ] && [ "$got" = "$expected" ] ||
      { echo "FAILED $what: got [$got] status $status, expected [$expected]"; failures=1; }
  fi
}

check http://m.example/debian "one-line list" \
  "sources.list=# comment\ndeb-src http://src.example/debian bookworm main\ndeb http://m.example/debian bookworm main\n"
check http://m.example/debian "one-line with options, after the security suite" \
  "sources.list=deb http://sec.example/debian-security bookworm-security main\ndeb [arch=amd64 signed-by=/k.gpg] http://m.example/debian bookworm main contrib\n"
check http://m.example/debian "deb822 with two suites, security stanza first" \
  "sources.list.d/debian.sources=Types: deb\nURIs: http://sec.example/debian-security\nSuites: bookworm-security\n\nTypes: deb deb-src\nURIs: http://m.example/debian http://n.example/debian\nSuites: bookworm bookworm-updates\nComponents: main\n"
check http://n.example/debian "a disabled stanza is passed over" \
  "sources.list.d/a.sources=Enabled: no\nTypes: deb\nURIs: http://m.example/debian\nSuites: bookworm\n\nTypes: deb\nURIs: http://n.example/debian\nSuites: bookworm\n"
check http://n.example/debian "stanza types deb-src only are passed over, a list file is read" \
  "sources.list.d/a.sources=Types: deb-src\nURIs: http://m.example/debian\nSuites: bookworm\n" \
  "sources.list.d/b.list=deb http://n.example/debian bookworm main\n"
check - "another suite only" "sources.list=deb http://m.example/debian trixie main\n"
check - "no configuration at all"
exit "$failures"
