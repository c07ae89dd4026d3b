#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Release build (with the
# end-to-end run of the real application), then the unit and integration suites
# again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
bash scripts/build.sh build -DORVO_BUILD_BENCHMARKS=ON
ctest --test-dir build --output-on-failure -j "$jobs"

bash scripts/build.sh build-tsan -DORVO_SANITIZE=thread -DORVO_BUILD_BENCHMARKS=OFF -- signal_tests app_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir build-tsan --output-on-failure -j "$jobs" -LE e2e
