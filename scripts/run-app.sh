#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the standalone app.
# Without a sound card it starts a JACK server with its dummy driver and plays
# test LTC into the app, so the monitor shows "LTC LOCKED" straight away.
# Without a display the app runs headless: no window, the bridge runs, and it
# prints what the window would show once a second.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_BENCHMARKS=OFF

app="build/OrvoLtcMonitor_artefacts/Release/Standalone/Orvo LTC Monitor"
if [ -z "${DISPLAY:-}" ]; then
    echo "No display (DISPLAY is not set): the monitor runs without a window. Ctrl+C stops it and keeps its settings."
fi

if ls /dev/snd/pcm* >/dev/null 2>&1 || jack_lsp >/dev/null 2>&1; then
    exec "$app"
fi

echo "No audio device found: starting a JACK server with its dummy driver and a test LTC source."
pids=()
# The app first (it saves its settings), the JACK server last.
cleanup() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

jackd --no-realtime -d dummy -r 48000 -p 512 >/dev/null 2>&1 &
jack_pid=$!
pids=("$jack_pid")
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done

# On a first run the app takes the running JACK server; a device saved earlier wins.
"$app" &
app_pid=$!
pids=("$app_pid" "$jack_pid")
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "^Orvo LTC Monitor:in_1$" && break; sleep 0.1; done

build/orvo-ltc-source --start 10:00:00:00 --connect "Orvo LTC Monitor:in_1" &
source_pid=$!
pids=("$app_pid" "$source_pid" "$jack_pid")
sleep 1
# The test source alone on the inputs: the dummy capture the app listens to beside it would
# make the capture's period the input's latency, and the outputs would leave that much early.
for port in "Orvo LTC Monitor:in_1" "Orvo LTC Monitor:in_2"; do
    jack_lsp -c "$port" 2>/dev/null | tail -n +2 | sed 's/^ *//' | grep -v "^orvo-ltc-source:" |
        while read -r other; do jack_disconnect "$other" "$port" 2>/dev/null || true; done
done
if ! kill -0 "$source_pid" 2>/dev/null; then
    echo "The test LTC could not reach the app: it uses the audio device saved in its settings."
    echo "Choose JACK under Options > Audio/MIDI Settings..., or remove ~/.config/Orvo\ LTC\ Monitor.settings."
fi
wait "$app_pid" || true
