#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them; arguments go to the benchmark program
# (e.g. --benchmark_filter=ContactList --benchmark_repetitions=5).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISIO_BUILD_TESTS=OFF -DVISIO_BUILD_BENCH=ON
cmake --build "$build" --target visio_bench

"$build/bench/visio_bench" "$@"
