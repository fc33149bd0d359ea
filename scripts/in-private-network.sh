#!/usr/bin/env bash
# Runs a command inside a fresh network namespace that has only the loopback interface up, so
# nothing it sends can leave the machine.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
else
  exec unshare --map-root-user --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
