#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the standalone app.
# Without a sound card it starts a JACK server with its dummy driver and plays
# test LTC into the app, so the monitor shows "LTC LOCKED" straight away.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_BENCHMARKS=OFF

app="build/OrvoLtcMonitor_artefacts/Release/Standalone/Orvo LTC Monitor"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Built: $app"
    echo "No display is available (DISPLAY is not set), so the window cannot open here."
    echo "Run this command from a desktop session, or inside a virtual one:"
    echo "    xvfb-run -a -s '-screen 0 1280x800x24' bash scripts/run-app.sh"
    exit 1
fi

if ls /dev/snd/pcm* >/dev/null 2>&1 || jack_lsp >/dev/null 2>&1; then
    exec "$app"
fi

echo "No audio device found: starting a JACK server with its dummy driver and a test LTC source."
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

jackd --no-realtime -d dummy -r 48000 -p 512 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done

"$app" &
app_pid=$!
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "^Orvo LTC Monitor:in_1$" && break; sleep 0.1; done

build/orvo-ltc-source --start 10:00:00:00 --connect "Orvo LTC Monitor:in_1" &
pids+=($!)
wait "$app_pid" || true
