#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#  1. the Release build: unit and integration tests, the end-to-end run of the real
#     application, and a one-minute fault soak;
#  2. the unit and integration tests under ThreadSanitizer;
#  3. the same under AddressSanitizer + UndefinedBehaviorSanitizer (clang), with a
#     short fixed run of each fuzz target;
#  4. the Windows build (MinGW-w64): its tests under wine, and the Windows program itself
#     under wine and Xvfb with LTC through wine's audio.
# Each stage's time is printed as it ends, and the total at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
stage_started=$SECONDS
# Prints how long the stage that just ended took.
stage_done() {
    local took=$((SECONDS - stage_started))
    printf '=== stage %-28s %3d min %02d s (total %d min %02d s)\n' "$1" $((took / 60)) $((took % 60)) \
        $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60))
    stage_started=$SECONDS
}

bash scripts/install-deps.sh
stage_done "packages"

# The compiler cache serves every clone of the project on this machine (paths taken from the
# project's folder), so a fresh clone compiles only what changed.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}

jobs=$(nproc)
# ctest, and on a failure what each failed check said once more at the very end, where a log
# cut short in the middle still shows it.
run_ctest() {
    local dir=$1
    if ! ctest --test-dir "$@"; then
        echo "=== what failed, again ==="
        grep -a -A6 -E ": Failure$|^\[  FAILED  \]|kept for a look" "$dir/Testing/Temporary/LastTest.log" |
            grep -a -v -E "JackShm|Cannot connect to server|jack server is not running|server request channel" | tail -n 120
        return 1
    fi
}
bash scripts/build.sh build -DORVO_BUILD_TESTS=ON -DORVO_BUILD_BENCHMARKS=ON
stage_done "Release build"
run_ctest build --output-on-failure -j "$jobs" -LE soak
stage_done "Release tests"
run_ctest build --output-on-failure -L soak
stage_done "soak"

bash scripts/build.sh build-tsan -DORVO_SANITIZE=thread -DORVO_BUILD_TESTS=ON -DORVO_BUILD_BENCHMARKS=OFF -- signal_tests app_tests
stage_done "ThreadSanitizer build"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_ctest build-tsan --output-on-failure -j "$jobs" -LE "e2e|soak|bundle"
stage_done "ThreadSanitizer tests"

CC=clang CXX=clang++ bash scripts/build.sh build-asan -DORVO_SANITIZE=address -DORVO_BUILD_TESTS=ON -DORVO_BUILD_FUZZERS=ON \
    -DORVO_BUILD_BENCHMARKS=OFF -- signal_tests app_tests fuzz_ipv4 fuzz_state fuzz_signal
stage_done "AddressSanitizer build"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_ctest build-asan --output-on-failure -j "$jobs" -LE "e2e|soak|bundle"
stage_done "AddressSanitizer tests, fuzz"

bash scripts/build-windows.sh --tests
stage_done "Windows build and tests"
WINEPREFIX="$PWD/build-windows/wineprefix" wineserver -w # the test programs' wine server gone first
ORVO_WINDOWS_APP="$PWD/build-windows/app/OrvoLtcMonitor_artefacts/Release/Standalone/Orvo LTC Monitor.exe" \
    WINEPREFIX="$PWD/build-windows/wineprefix" build/tests/e2e_tests --gtest_filter='WindowsApp.*'
stage_done "Windows program"
echo "=== all stages passed in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
