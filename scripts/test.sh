#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite. Undefined behaviour fails the test it occurs in.
# Then builds with ThreadSanitizer (build-tsan) and runs the tests labelled
# "tsan" there: the engine, the updaters and the command-line tool
# (FERMLINK_TSAN_SUITE=0 skips this). Between the two, a short fault
# campaign (tests/campaign; scripts/campaign.sh runs a long one). Then runs
# each fuzz target for a short smoke time (FERMLINK_FUZZ_SECONDS, 20 s by
# default; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERMLINK_SANITIZE=ON
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j2 "$@"

# A short fault campaign with a new seed each time (printed first, and in
# every failing run's replay line); FERMLINK_CAMPAIGN_RUNS=0 skips it.
campaign_runs=${FERMLINK_CAMPAIGN_RUNS:-250}
if ((campaign_runs > 0)); then
    ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        build-asan/bin/fermlink-campaign --runs "$campaign_runs"
fi

if [[ ${FERMLINK_TSAN_SUITE:-1} != 0 ]]; then
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERMLINK_TSAN=ON
    cmake --build build-tsan --target fermlink_tsan_tests
    ctest --test-dir build-tsan --output-on-failure -j2 -L tsan
fi

fuzz_seconds=${FERMLINK_FUZZ_SECONDS:-20}
if ((fuzz_seconds > 0)); then
    scripts/fuzz.sh "$fuzz_seconds"
fi
