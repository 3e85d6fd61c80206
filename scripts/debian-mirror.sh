#!/usr/bin/env bash
# Prints the Debian package mirror this machine's apt is configured with:
# the first URI of a binary ("deb") source for the suite given (default
# bookworm, Debian 12), read from /etc/apt/sources.list and the files of
# /etc/apt/sources.list.d (one-line *.list and deb822 *.sources).  Nothing
# and status 1 when there is none.  KALSHIFT_APT_ETC reads another
# directory instead of /etc/apt (for tests).
set -euo pipefail
suite=${1:-bookworm}
etc=${KALSHIFT_APT_ETC:-/etc/apt}

files=()
[ -f "$etc/sources.list" ] && files+=("$etc/sources.list")
for f in "$etc"/sources.list.d/*.list "$etc"/sources.list.d/*.sources; do
  [ -f "$f" ] && files+=("$f")
done
[ ${#files[@]} -gt 0 ] || exit 1

# One-line entries: deb [options] URI suite component...; deb822 stanzas:
# Types, URIs, Suites (and Enabled: no to skip one), separated by blank lines.
awk -v suite="$suite" '
  function flush() {
    if (is822 && enabled && types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uris != "") {
      split(uris, u, " "); print u[1]; found = 1; exit
    }
    types = ""; uris = ""; suites = ""; enabled = 1; is822 = 0
  }
  BEGIN { enabled = 1 }
  FNR == 1 { flush() }
  /^[[:space:]]*#/ { next }
  /^[[:space:]]*$/ { flush(); next }
  /^deb[[:space:]]/ {
    line = $0; sub(/\[[^]]*\]/, "", line); n = split(line, f, /[[:space:]]+/)
    if (f[3] == suite) { print f[2]; found = 1; exit }
    next
  }
  tolower($1) == "types:"   { is822 = 1; $1 = ""; types = $0; gsub(/^ +| +$/, "", types); next }
  tolower($1) == "uris:"    { is822 = 1; $1 = ""; uris = $0; gsub(/^ +| +$/, "", uris); next }
  tolower($1) == "suites:"  { is822 = 1; $1 = ""; suites = $0; gsub(/^ +| +$/, "", suites); next }
  tolower($1) == "enabled:" { is822 = 1; if (tolower($2) == "no") enabled = 0; next }
  END { if (!found) flush(); exit(found ? 0 : 1) }
' "${files[@]}"
