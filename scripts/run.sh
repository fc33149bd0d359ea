#!/usr/bin/env bash
# Runs the program's main job. With arguments, they go to qvrctl as they stand (real hardware).
# Without, it runs the tour on the virtual display (scripts/tour.sh) inside a private network
# namespace: identify, information, pictures, slideshow, background frame, memory switches, backup
# and restore, leaving the backup file and the display's screen picture in build/tour.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build >/dev/null
if [ $# -gt 0 ]; then
  exec build/bin/qvrctl "$@"
fi
exec scripts/in-private-network.sh scripts/tour.sh build/bin build/tour
