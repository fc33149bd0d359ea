#!/usr/bin/env bash
# The settings utility itself on the virtual display: qvrsim plays a QV-R70 on a pseudo-terminal
# that stands for the serial port COM9, and QVRUtility starts with the port switch for it, so the
# port dialog is skipped and the main window opens on the display. Every machine folder lives in a
# temporary root, and the network page's search goes to a loopback broadcast address, so nothing of
# the real machine or its network is touched. Needs a display server (DISPLAY or WAYLAND_DISPLAY).
# Argument: the program folder (default build/bin).
set -euo pipefail
bin=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)

QVR_ROOT=$(mktemp -d)
export QVR_ROOT QVR_BROADCAST_ADDR=127.255.255.255
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$QVR_ROOT"' EXIT
links=$QVR_ROOT/var/lib/KAVEL/dosdevices
mkdir -p "$links"

exec 3< <(exec "$bin/qvrsim" --pty "$links/com9" --model QV-R70 --restart-ms 1000)
sim=$!
while :; do
  IFS= read -r -t 10 -u 3 line || { echo "demo: the virtual display did not start" >&2; exit 1; }
  echo "qvrsim: $line"
  [[ $line == "qvrsim ready"* ]] && break
done

echo "demo: starting QVRUtility -pCOM,COM9 (close its window to end the demo)"
"$bin/QVRUtility" -pCOM,COM9 || true
echo "demo: done"
