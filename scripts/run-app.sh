#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the standalone app.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_BENCHMARKS=OFF

app="build/OrvoLtcMonitor_artefacts/Release/Standalone/Orvo LTC Monitor"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Built: $app"
    echo "No display is available (DISPLAY is not set), so the window cannot open here."
    echo "Run this command from a desktop session, or start one with: xvfb-run -a -s '-screen 0 1280x800x24' bash scripts/run-app.sh"
    exit 1
fi
exec "$app"
