#!/usr/bin/env bash
# Builds everything, the fuzz targets included, with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
source scripts/build-env.sh

build=$sanitized_tree
configure_sanitized_tree
cmake --build "$build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
borrow_test_times "$build"
run_tests "$build"
