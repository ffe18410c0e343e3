#!/usr/bin/env bash
# A fault campaign against the simulated units (tests/campaign): N runs
# (5000 by default) over every device kind, each with zero, one or two
# faults, the first run of each fault kind with the protocols' real waits
# (the serial units' ones through fermlink-cli itself).
#   scripts/campaign.sh [runs] [seed] [more options of fermlink-campaign]
# One line per failing run with the command that replays it; the counts by
# device kind and fault at the end. Exits non-zero when a run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5000}
shift || true
seed_option=()
if (($# > 0)); then
    seed_option=(--seed "$1")
    shift
fi

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERMLINK_SANITIZE=ON >/dev/null
cmake --build build-asan --target fermlink-campaign
# As the suite runs: leaks are not looked for, and the simulated hidapi comes first.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:verify_asan_link_order=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec build-asan/bin/fermlink-campaign --runs "$runs" --real-waits "${seed_option[@]}" "$@"
