#!/usr/bin/env bash
# Inside a network namespace of its own (run under `unshare -n`): a bridge at 10.77.0.1/24, OLA's
# daemon with its Art-Net plugin on it, and the monitor given as arguments listening for Art-Net.
# OLA's ola_timecode then sends SECONDS of 25 fps from 10:00:00:00, one frame each 40 ms, which
# OLA broadcasts as ArtTimeCode. For the tests; needs root (olad itself runs as the olad user).
#   ola-artnet.sh WORK-DIR SECONDS MONITOR [ARGS]...
set -euo pipefail
work=$1 seconds=$2
shift 2
ip link set lo up
ip link add ola0 type bridge
ip addr add 10.77.0.1/24 dev ola0
ip link set ola0 up

conf=$work/ola-conf
mkdir -p "$conf"
cat >"$conf/ola-artnet.conf" <<CONF
enabled = true
ip = 10.77.0.1
always_broadcast = false
use_limited_broadcast = false
use_loopback = false
net = 0
subnet = 0
output_ports = 4
short_name = OLA - ArtNet node
long_name = OLA - ArtNet node
CONF
for plugin in dummy e131 espnet kinet osc pathport sandnet shownet spi usbpro dmx4linux ftdidmx opendmx renard \
    stageprofi uartdmx usbdmx karate milinst gpio nanoleaf openpixelcontrol; do
    echo "enabled = false" >"$conf/ola-$plugin.conf"
done
chown -R olad "$conf"
chmod 755 "$work"

setpriv --reuid=olad --regid=nogroup --clear-groups olad -c "$conf" -l 1 --no-http >"$work/olad.log" 2>&1 &
olad_pid=$!
"$@" >"$work/monitor-in-ns.log" 2>&1 &
monitor_pid=$!
trap 'kill $monitor_pid $olad_pid 2>/dev/null; wait' EXIT
sleep 4 # olad and the monitor up, the monitor's output connected by the test

/usr/bin/python3 - "$seconds" <<'PY'
import subprocess, sys, time
seconds = float(sys.argv[1])
t0 = time.monotonic()
k = 0
while k / 25.0 < seconds:
    f, s = k % 25, (k // 25) % 60
    subprocess.run(["ola_timecode", "-f", "EBU", "10:00:%02d:%02d" % (s, f)], check=False)
    k += 1
    time.sleep(max(0.0, t0 + k / 25.0 - time.monotonic()))
print("sent", k, flush=True)
PY
sleep 1
