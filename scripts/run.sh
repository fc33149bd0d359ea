#!/usr/bin/env bash
# Runs the program's main job. With arguments, they go to qvrctl as they stand (real hardware).
# Without, it runs the demo against the virtual display inside a private network namespace: the
# network search finds the virtual display's interfaces on loopback and shows one of them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build >/dev/null
if [ $# -gt 0 ]; then
  exec build/bin/qvrctl "$@"
fi
exec scripts/in-private-network.sh scripts/demo-network.sh
