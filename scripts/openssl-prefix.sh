#!/usr/bin/env bash
# Prints the prefix of the OpenSSL 3.5+ built by setup.sh, or nothing when
# the system's OpenSSL is used.  With the argument "windows": the prefix of
# the OpenSSL cross-built for Windows, or nothing when there is none.
set -euo pipefail
if [ "${1:-}" = windows ]; then
  base=${KALSHIFT_WINDOWS_OPENSSL_BASE:-/opt/kalshift-openssl-mingw64}
else
  base=${KALSHIFT_OPENSSL_BASE:-/opt/kalshift-openssl}
fi
for d in $(ls -d "$base"/3.* 2>/dev/null | sort -V -r); do
  if [ -f "$d/.complete" ]; then echo "$d"; exit 0; fi
done
exit 0
