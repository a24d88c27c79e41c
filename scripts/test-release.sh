#!/usr/bin/env bash
# Builds the tests in the release configuration, with g++ optimising and no sanitizer, as the program ships, and runs
# them: a fault that only the optimised code shows fails here.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
source scripts/build-env.sh

build=build/release-tests
start_afresh_unless_compiler "$build" g++
# Built fast as the sanitized trees are, in unity builds linked by lld, with line tables for all debug information
# (what a failure's report needs): a build of each source alone with full debug information would take about three
# times as long on two cores, which CI's time does not allow.
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DVISIO_WERROR=ON
cmake --build "$build"

borrow_test_times "$build"
# Optimised, the suites compute for about half the time they run and wait the rest: each counts as half a core,
# one that mostly waits as a quarter.
slots_per_core=4 run_tests "$build"
