#!/usr/bin/env bash
# How far from the source's frame start Art-Net and MTC leave, through the real application on
# a JACK dummy server: median and p99 per JACK period (64, 256, 1024; ORVO_TIMING_PERIODS to
# choose) at 1.00x and 1.04x. Figures only, on an already built tree (build/ by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
"$build/tests/e2e_tests" --gtest_also_run_disabled_tests --gtest_filter='OutputTiming.*' 2>&1 | grep -a -E '^\[ FIGURES  \]|FAILED|Failure'
