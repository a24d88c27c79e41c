#!/usr/bin/env bash
# Builds the consultation run program in release mode, without the unit tests, and runs one consultation on
# loopback: the client's facade against the test kit's session server, media server and whiteboard host. There is
# no application yet; this is what stands for it. Arguments go to the program (--plain-udp: the media server speaks
# plain UDP and the client's plain-UDP fall-back setting is on).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISIO_BUILD_TESTS=OFF -DVISIO_BUILD_RUN=ON
cmake --build "$build" --target consultation_run

"$build/mcu/client/tools/consultation_run" "$@"
