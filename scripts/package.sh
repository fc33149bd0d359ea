#!/usr/bin/env bash
# Builds the Debian package into the build folder (default build) and checks it with lintian:
# package.sh [BUILDDIR]. The build folder is configured and brought up to date first; an existing
# one keeps its options.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
scripts/build.sh "$dir"
rm -f "$dir"/qvr-utility_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/qvr-utility_*.deb)
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"
# Errors fail the build; warnings are listed.
lintian --fail-on error "$deb"
