#!/usr/bin/env bash
# Sets up the machine (once), builds kalshift and shows its version report.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR="$here/build" bash "$here/scripts/build.sh" >/dev/null
"$here/build/kalshift" --version || true
