#!/usr/bin/env bash
# Builds the test programs of threaded code with ThreadSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISIO_TSAN=ON -DVISIO_WERROR=ON
cmake --build "$build"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L threaded
