#!/usr/bin/env bash
# How much of a core the real program takes while locked on 25 fps LTC from a JACK client
# (JACK dummy server, 48 kHz, 512 samples): with the window (under Xvfb) and headless, the
# status page off and open in a browser, each with its threads' shares. Figures only, on an
# already built tree (build/ by default); ORVO_CPU_SECONDS sets the stretch measured (20 s),
# ORVO_CPU_APP another build of the program to measure the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
"$build/tests/e2e_tests" --gtest_also_run_disabled_tests --gtest_filter='Cpu.*' 2>&1 | grep -a -E '^\[ FIGURES  \]|FAILED|Failure'
