#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for the given number of
# seconds, starting from its seed inputs in fuzz/corpus/<target>/.
#   scripts/fuzz.sh [seconds] [target...]
# Inputs the fuzzer finds interesting are kept in build-fuzz/corpus/<target>/,
# failures in build-fuzz/findings/<target>/, each run's output in
# build-fuzz/logs/<target>.log. Exits non-zero when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFERMLINK_FUZZ=ON -DFERMLINK_BUILD_TESTS=OFF >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
    mapfile -t targets < <(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
fi
cmake --build build-fuzz --target "${targets[@]}"

failed=()
for target in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$target" "build-fuzz/findings/$target" build-fuzz/logs
    echo "== $target: ${seconds} s"
    # A single input taking over 10 s counts as a finding (a hang), as does
    # one needing over 2 GB.
    if build-fuzz/bin/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target/" \
        "build-fuzz/corpus/$target" "fuzz/corpus/$target" >"build-fuzz/logs/$target.log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "build-fuzz/logs/$target.log" | tail -2
    else
        echo "!! $target failed; see build-fuzz/logs/$target.log"
        tail -30 "build-fuzz/logs/$target.log"
        failed+=("$target")
    fi
done

if ((${#failed[@]})); then
    echo "Failed: ${failed[*]}"
    exit 1
fi
