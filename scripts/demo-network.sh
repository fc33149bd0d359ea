#!/usr/bin/env bash
# The demo of the network search: the virtual display plays three network interfaces on loopback,
# qvrctl searches for them and shows one. Runs inside a private network namespace
# (scripts/in-private-network.sh). Argument: the program folder (default build/bin).
set -euo pipefail
bin=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)

QVR_ROOT=$(mktemp -d)
export QVR_ROOT QVR_BROADCAST_ADDR=127.77.0.255
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$QVR_ROOT"' EXIT

exec 3< <(exec "$bin/qvrsim" --nwc "$QVR_BROADCAST_ADDR" \
  --nwc-device 127.77.0.10,name=NX-KB,hw=0x0200,sw=0x0105 \
  --nwc-device 127.77.0.11,name=NX-W,wireless,extended,hw=0x0110,sw=0x0203,ssid=Shop-Till,rx-name=QV-R70 \
  --nwc-device 127.77.0.12,name=NX-KD,hw=0x0400,sw=0x0101)
sim=$!
# The virtual display prints one line per interface once it answers.
for _ in 1 2 3; do
  IFS= read -r -t 10 -u 3 line || { echo "demo: the virtual display did not start" >&2; exit 1; }
  echo "qvrsim: $line"
done

echo
echo "\$ qvrctl net discover --seconds 1"
"$bin/qvrctl" net discover --seconds 1
echo
echo "\$ qvrctl net show 127.77.0.11"
"$bin/qvrctl" net show 127.77.0.11
