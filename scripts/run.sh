#!/usr/bin/env bash
# Runs the program's main job. With arguments, they go to qvrctl as they stand (real hardware).
# Without, where a display server is reachable (DISPLAY or WAYLAND_DISPLAY): the settings utility
# itself against the virtual display, qvrsim as a QV-R70 behind COM9 (scripts/demo-program.sh).
# Without a display server: the tour of qvrctl on the virtual display inside a private network
# namespace (scripts/tour.sh, files in build/tour), then the offscreen pictures of every window
# (scripts/screenshots.sh, in build/screenshots).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build >/dev/null
if [ $# -gt 0 ]; then
  exec build/bin/qvrctl "$@"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec scripts/demo-program.sh build/bin
fi
echo "run: no display server (neither DISPLAY nor WAYLAND_DISPLAY is set): the tour and the pictures instead"
scripts/in-private-network.sh scripts/tour.sh build/bin build/tour
scripts/screenshots.sh build
echo
echo "run: the pictures of the program's windows are in $(pwd)/build/screenshots (at 200 % in build/screenshots/2x)"
