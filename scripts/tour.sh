#!/usr/bin/env bash
# A short tour of qvrctl on the virtual display: qvrsim plays a QV-R70 on a pseudo-terminal that
# stands for the serial port COM9, and qvrctl identifies it, registers pictures, sets up the
# slideshow and the background frame, backs the display up and restores it. Every machine folder
# lives in a temporary root, so nothing of the real machine is touched.
# Arguments: the program folder (default build/bin) and the output folder (default build/tour),
# which keeps the backup file, the display's state and its screen picture.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$here/build/bin}" && pwd)
out=${2:-$here/build/tour}
samples=$here/data/samples
mkdir -p "$out"
out=$(cd "$out" && pwd)

QVR_ROOT=$(mktemp -d)
export QVR_ROOT
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$QVR_ROOT"' EXIT
links=$QVR_ROOT/var/lib/KAVEL/dosdevices
mkdir -p "$links"

exec 3< <(exec "$bin/qvrsim" --pty "$links/com9" --state "$out/state.json" --screen "$out/screen.png" \
  --restart-ms 1000 --userdata-size 20000)
sim=$!
while :; do
  IFS= read -r -t 10 -u 3 line || { echo "tour: the virtual display did not start" >&2; exit 1; }
  echo "qvrsim: $line"
  [[ $line == "qvrsim ready"* ]] && break
done

step() {
  echo
  echo "\$ qvrctl --port COM,COM9 $*"
  "$bin/qvrctl" --port COM,COM9 "$@"
}

step identify
step info
step images set AA="$samples/logo.png" AB="$samples/slide3.png"
step slideshow set --interval 2 --autoplay on "$samples/slide1.png" "$samples/slide2.png" "$samples/slide3.png"
step frame set "$samples/frame.png"
step msw set 12=00000001
step msw list
step backup "$out/tour.BAK"
step restore "$out/tour.BAK"
step text --newline "Thank you for shopping!"

echo
echo "tour: done. The backup file is $out/tour.BAK, the display's state $out/state.json,"
echo "tour: and what the display shows now $out/screen.png."
