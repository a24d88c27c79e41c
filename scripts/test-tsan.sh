#!/usr/bin/env bash
# Builds the test programs of threaded code with ThreadSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
source scripts/build-env.sh

build=build/tsan
start_afresh_unless_compiler "$build" clang++
# -O1: ThreadSanitizer's programs run fast enough, and compile much faster than at -O2.
cmake -S . -B "$build" -G Ninja "${fast_build_options[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" -DVISIO_TSAN=ON -DVISIO_WERROR=ON
# Only the threaded programs and what they link and run: the other programs would be built for nothing.
cmake --build "$build" --target threaded_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
borrow_test_times "$build"
run_tests "$build" -L threaded
