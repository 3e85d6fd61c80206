#!/usr/bin/env bash
# Prints the prefix of the OpenSSL 3.5+ built by setup.sh, or nothing when
# the system's OpenSSL is used.
set -euo pipefail
base=${KALSHIFT_OPENSSL_BASE:-/opt/kalshift-openssl}
for d in $(ls -d "$base"/3.* 2>/dev/null | sort -V -r); do
  if [ -f "$d/.complete" ]; then echo "$d"; exit 0; fi
done
exit 0
