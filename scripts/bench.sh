#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them, on mimalloc and then on the C library's allocator;
# arguments go to both programs (e.g. --benchmark_filter=ContactList --benchmark_repetitions=5).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISIO_BUILD_TESTS=OFF -DVISIO_BUILD_BENCH=ON
cmake --build "$build" --target visio_bench visio_bench_plain_allocator

"$build/bench/visio_bench" "$@"
"$build/bench/visio_bench_plain_allocator" "$@"
