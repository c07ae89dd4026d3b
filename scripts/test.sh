#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#  1. the Release build: unit and integration tests, the end-to-end run of the real
#     application, and a one-minute fault soak;
#  2. the unit and integration tests under ThreadSanitizer;
#  3. the same under AddressSanitizer + UndefinedBehaviorSanitizer (clang), with a
#     short fixed run of each fuzz target;
#  4. the Windows build (MinGW-w64): its tests under wine, and the Windows program itself
#     under wine and Xvfb with LTC through wine's audio.
# Steps that do not depend on each other overlap, the later below the earlier in priority: the
# tests' packages install and the Windows packages and libraries are prepared while the Release
# tree builds; the sanitizer trees build and the soak runs while the Release tests run. Each
# stage's time is printed as it ends, and the total.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
stage_started=$SECONDS
# Prints how long the stage that just ended took.
stage_done() {
    local took=$((SECONDS - stage_started))
    printf '=== stage %-34s %3d min %02d s (total %d min %02d s)\n' "$1" $((took / 60)) $((took % 60)) \
        $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60))
    stage_started=$SECONDS
}

bash scripts/install-deps.sh --build
stage_done "packages for the build"

# The compiler cache serves every clone of the project on this machine (paths taken from the
# project's folder), so a fresh clone compiles only what changed.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
mkdir -p build-logs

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
# A step run in the background with its output in build-logs/NAME.log and its time at its end.
in_background() {
    local name=$1
    shift
    (
        renice -n 10 -p "$BASHPID" >/dev/null
        local t0=$SECONDS
        if "$@" >"build-logs/$name.log" 2>&1; then
            echo "$((SECONDS - t0))" >"build-logs/$name.seconds"
        else
            exit 1
        fi
    ) &
}
# A background step's processes back at ordinary priority, once nothing waits on the machine
# but it (where the system lets a process rise again: root).
unnice_tree() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do unnice_tree "$child"; done
    renice -n 0 -p "$1" >/dev/null 2>&1 || true
}
# Waits for a background step at ordinary priority; a failure shows the end of its log.
finish() {
    local name=$1 pid=$2
    unnice_tree "$pid"
    if ! wait "$pid"; then
        echo "=== $name failed; the end of build-logs/$name.log:"
        tail -n 60 "build-logs/$name.log"
        exit 1
    fi
    local s
    s=$(cat "build-logs/$name.seconds")
    printf '=== %-40s %3d min %02d s (in the background)\n' "$name" $((s / 60)) $((s % 60))
}

# The tests' own packages install beside the Release build, then the Windows packages and
# libraries are prepared (one package manager at a time).
in_background test-packages bash scripts/install-deps.sh --tests
test_packages=$!
in_background windows-prepare bash -c "while kill -0 $test_packages 2>/dev/null; do sleep 1; done; bash scripts/build-windows.sh --prepare"
windows_prepare=$!

bash scripts/build.sh build -DORVO_BUILD_TESTS=ON -DORVO_BUILD_BENCHMARKS=ON
stage_done "Release build"
finish test-packages "$test_packages"
stage_done "rest of the tests' packages"

sanitizer_builds() {
    bash scripts/build.sh build-tsan -DORVO_SANITIZE=thread -DORVO_BUILD_TESTS=ON -DORVO_BUILD_BENCHMARKS=OFF -- signal_tests app_tests &&
        CC=clang CXX=clang++ bash scripts/build.sh build-asan -DORVO_SANITIZE=address -DORVO_BUILD_TESTS=ON -DORVO_BUILD_FUZZERS=ON \
            -DORVO_BUILD_BENCHMARKS=OFF -- signal_tests app_tests fuzz_ipv4 fuzz_state fuzz_signal fuzz_mtc_in fuzz_artnet_in
}
in_background sanitizer-builds sanitizer_builds
sanitizers=$!
# The soak runs a minute of wall-clock time whatever else runs (it is made for a loaded machine).
in_background soak build/tests/orvo_soak --seconds 60 --seed 1 # as its test in the Release tree
soak=$!

run_ctest build --output-on-failure -j "$jobs" -LE soak
stage_done "Release tests"
finish soak "$soak"
tail -n 20 build-logs/soak.log
stage_done "soak (rest)"

finish sanitizer-builds "$sanitizers"
stage_done "rest of the sanitizer builds"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_ctest build-tsan --output-on-failure -j "$jobs" -LE "e2e|soak|bundle"
stage_done "ThreadSanitizer tests"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_ctest build-asan --output-on-failure -j "$jobs" -LE "e2e|soak|bundle"
stage_done "AddressSanitizer tests, fuzz"

finish windows-prepare "$windows_prepare"
bash scripts/build-windows.sh --tests
stage_done "Windows build and tests"
WINEPREFIX="$PWD/build-windows/wineprefix" wineserver -w # the test programs' wine server gone first
ORVO_WINDOWS_APP="$PWD/build-windows/app/OrvoLtcMonitor_artefacts/Release/Standalone/Orvo LTC Monitor.exe" \
    WINEPREFIX="$PWD/build-windows/wineprefix" build/tests/e2e_tests --gtest_filter='WindowsApp.*'
stage_done "Windows program"
echo "=== all stages passed in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
