#!/usr/bin/env bash
# Builds the system in release mode and runs its main program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISIO_BUILD_TESTS=OFF
cmake --build "$build"

echo "Built the libraries in $build. There is no application yet to run."
