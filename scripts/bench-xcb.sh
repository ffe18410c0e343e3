#!/usr/bin/env bash
# Runs a wizard benchmark on a real X server, as users see the wizard: starts
# a throw-away Xvfb on a display number it picks itself (one no other server
# holds), runs the command with QT_QPA_PLATFORM=xcb against it, and stops the
# server at the end. Without this script the benchmarks use Qt's offscreen
# platform.
#
#   scripts/bench-xcb.sh                                  (bench_updaters bare,wizard hid 5)
#   scripts/bench-xcb.sh bench_eventgap wizard hid 3
#   scripts/bench-xcb.sh build-rel/bin/bench_updaters wizard hid
#   scripts/bench-xcb.sh sh -c 'a/bench_updaters wizard hid; b/bench_updaters wizard hid'
#
# A program named without a slash that is in the build's bin folder
# (FERMLINK_BUILD_DIR, default build) is taken from there; any other command
# runs as it is, with DISPLAY and QT_QPA_PLATFORM set for it and its children.
# The exit status is the command's.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FERMLINK_BUILD_DIR:-build}
[[ $build == /* ]] || build=$root/$build

# How long the server may take to open its display.
readonly start_wait_tenths=100

if (($# == 0)); then
    set -- bench_updaters bare,wizard hid 5
fi
if [[ $1 != */* && -x $build/bin/$1 ]]; then
    program=$build/bin/$1
    shift
    set -- "$program" "$@"
fi

command -v Xvfb >/dev/null || {
    echo "bench-xcb.sh: Xvfb is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
}

work=$(mktemp -d)
xvfb_pid=
stop_server() {
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_server EXIT

# -displayfd: the server takes the first free display number and writes it
# to the descriptor once it accepts clients, so two runs never race for one.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq "$start_wait_tenths"); do
    [[ -s $work/display ]] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "bench-xcb.sh: Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [[ ! -s $work/display ]]; then
    echo "bench-xcb.sh: Xvfb opened no display in $((start_wait_tenths / 10)) s" >&2
    exit 1
fi
display=:$(head -n 1 "$work/display")
echo "bench-xcb.sh: Xvfb on display $display (pid $xvfb_pid), QT_QPA_PLATFORM=xcb" >&2

status=0
DISPLAY=$display QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
