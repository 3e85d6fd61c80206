#!/usr/bin/env bash
# Sets up the machine (once), builds kalshift and converts the sample old
# file in examples/ into examples/converted/, keeping the old file.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR="$here/build" bash "$here/scripts/build.sh" >/dev/null
cd "$here/examples"
echo "\$ kalshift --check report.txt.kal"
"$here/build/kalshift" --check report.txt.kal
echo "\$ kalshift --password-file=password.txt --outdir=converted -o report.txt.kal"
"$here/build/kalshift" --password-file=password.txt --outdir=converted -o report.txt.kal
echo "\$ kalshift --check converted/report.txt.kal"
"$here/build/kalshift" --check converted/report.txt.kal
