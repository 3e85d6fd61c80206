#!/usr/bin/env bash
# Starts (start) or stops (stop) the wineserver of $WINEPREFIX for a run of
# the Windows tests.  The first start makes the prefix (wineboot, about a
# minute); the server then stays up until stopped, so that each Windows
# program starts without bringing up wine again.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the wine prefix}"
export WINEDEBUG=${WINEDEBUG:--all}
case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX"
    # The server and the programs wine keeps running must not hold the
    # caller's output open (ctest waits for it to close).
    exec </dev/null >"$WINEPREFIX/start.log" 2>&1
    # A server left from before is stopped; the new one stays up (-p) and
    # serves the prefix's first set-up too.
    wineserver -k 2>/dev/null || true
    wineserver -p
    if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot --init >/dev/null 2>&1; fi
    # One program through the running server, so that the first test does
    # not pay for what is loaded once.
    wine cmd /c exit 0 >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
