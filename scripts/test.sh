#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite. Undefined behaviour fails the test it occurs in.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERMLINK_SANITIZE=ON
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j2 "$@"
