#!/usr/bin/env bash
# Builds the test programs of threaded code with ThreadSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
source scripts/build-env.sh

build=build/tsan
start_afresh_unless_clang "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISIO_TSAN=ON -DVISIO_WERROR=ON
# Only the threaded programs and what they link and run: the other programs would be built for nothing.
cmake --build "$build" --target threaded_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L threaded
