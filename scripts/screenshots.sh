#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots from the demo (scripts/run.sh) on
# a virtual X display: a whole update of the HID analyzer from the firmware
# service, then the NX-40 VORN found through "Manual mode" and updated too,
# then the analyzer's update again in Japanese (-l jp), then a write of the
# analyzer that fails half-way and what the page says.
# The steps wait for what the simulated devices and the service report, so
# each picture shows the state it is named after. FERMLINK_BUILD_DIR as for
# run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z ${DISPLAY:-} ]]; then
    # The Japanese pictures need a font with the Japanese characters.
    scripts/install-deps.sh fonts-noto-cjk
    exec xvfb-run -a -s '-screen 0 1024x768x24' "$0" "$@"
fi

root=$PWD
build=${FERMLINK_BUILD_DIR:-build}
[[ $build == /* ]] || build=$root/$build
demo=$build/demo
shots=$root/docs/screenshots
mkdir -p "$shots"

run_log=$(mktemp)
run_pid=
finish() {
    if [[ -n $run_pid ]]; then
        kill "$run_pid" 2>/dev/null || true
        wait "$run_pid" 2>/dev/null || true
    fi
    rm -f "$run_log"
}
trap finish EXIT

fail() {
    echo "screenshots.sh: $*" >&2
    /usr/bin/import -window root "$demo/screenshots-failed.png" 2>/dev/null &&
        echo "the screen at that moment: ${demo#"$root"/}/screenshots-failed.png" >&2
    echo "--- run.sh said:" >&2
    tail -n 30 "$run_log" >&2
    exit 1
}

# Waits (up to `seconds`, default 60) until `file` holds a line matching the
# extended regular expression `pattern`, counting only lines after `skip`.
wait_for() {
    local file=$1 pattern=$2 seconds=${3:-60} skip=${4:-0}
    local tries=$((seconds * 10))
    for _ in $(seq "$tries"); do
        tail -n +"$((skip + 1))" "$file" 2>/dev/null | grep -qE "$pattern" && return 0
        kill -0 "$run_pid" 2>/dev/null || fail "the demo ended while waiting for '$pattern'"
        sleep 0.1
    done
    fail "no '$pattern' in $file after ${seconds}s"
}
lines() { wc -l <"$1"; }

shoot() { # window name
    /usr/bin/import -window "$1" "$shots/$2.png"
    echo "took $2.png"
}
# Both windows of the manual mode: the whole screen, trimmed to them.
shoot_screen() { # name
    /usr/bin/import -window root "$shots/$1.png"
    /usr/bin/convert "$shots/$1.png" -trim +repage "$shots/$1.png"
    echo "took $1.png"
}
press() { # window keys...
    local window=$1
    shift
    xdotool windowfocus --sync "$window"
    xdotool key --clearmodifiers "$@"
}
# The Help button (left end of the button row) says "Manual mode" and has no
# keyboard shortcut: click it.
click_help_button() {
    local window=$1 height
    height=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^HEIGHT=//p')
    xdotool mousemove --window "$window" 45 $((height - 23)) click 1
}

# Starts the demo, passing the arguments to the program, and waits for its
# window (the build of a first run can take minutes); sets `wizard`.
start_demo() {
    : >"$run_log"
    scripts/run.sh "$@" >"$run_log" 2>&1 &
    run_pid=$!
    wait_for "$run_log" '^Fermlink demo' 1800
    wizard=$(xdotool search --sync --onlyvisible --name 'Fermlink' | head -n 1)
    [[ -n $wizard ]] || fail "no wizard window"
}
# Finish (or the key given) closes the program; run.sh then stops its devices
# and the service.
finish_demo() { # [key]
    press "$wizard" "${1:-alt+f}"
    for _ in $(seq 100); do
        kill -0 "$run_pid" 2>/dev/null || break
        sleep 0.1
    done
    wait "$run_pid" 2>/dev/null || true
    run_pid=
}

devices=$demo/devices.log
service=$demo/fwservice.log

# --- HID analyzer, from the firmware service ---------------------------------------
# The first page, the firmware source and the progress page, named
# <number>-<name><suffix>.png; the arguments go to the program.
shoot_hid_update() { # first-number suffix [program arguments...]
    local number=$1 suffix=$2
    shift 2
    # A first visit: no image source or file remembered from earlier runs.
    rm -f "$demo/sets.ini"
    start_demo "$@"
    sleep 3 # the first page looks for devices once a second
    shoot "$wizard" "$(printf %02d "$number")-intro$suffix"

    skip=$(lines "$service")
    press "$wizard" alt+n
    wait_for "$devices" 'NX-65 ORBIT bootloader: information request answered'
    wait_for "$service" 'REQUEST .*getfirmware' 30 "$skip"
    sleep 1.5
    shoot "$wizard" "$(printf %02d $((number + 1)))-firmware-source$suffix"

    press "$wizard" alt+n
    wait_for "$devices" 'NX-65 ORBIT bootloader: received'
    sleep 2.5 # the time left is shown once the write has run a while
    shoot "$wizard" "$(printf %02d $((number + 2)))-progress-writing$suffix"
    wait_for "$devices" 'NX-65 ORBIT bootloader: start request'
    sleep 1.5
    shoot "$wizard" "$(printf %02d $((number + 3)))-progress-complete$suffix"

    finish_demo
}
shoot_hid_update 1 ""

# --- NX-40 VORN through the manual mode ----------------------------------------------
start_demo
vorn_port=$(head -n 1 "$demo/vorn-port")
sleep 2
click_help_button "$wizard" # "Manual mode"
dialog=$(xdotool search --sync --onlyvisible --name 'Choose serial port' | head -n 1)
[[ -n $dialog ]] || fail "no manual-mode dialog"
xdotool windowfocus --sync "$dialog"
xdotool key ctrl+a # the port box holds the first listed port
xdotool type --delay 20 "$vorn_port"
xdotool key Return
wait_for "$devices" 'NX-40 VORN: identification request \(VER\) answered'
sleep 1
shoot_screen 05-manual-mode
press "$dialog" Tab space # OK

skip=$(lines "$service")
press "$wizard" alt+n
wait_for "$devices" 'NX-40 VORN bootloader: information request answered'
wait_for "$service" 'REQUEST .*getfirmware' 30 "$skip"
sleep 1.5
shoot "$wizard" 06-firmware-source-vorn

press "$wizard" alt+n
wait_for "$devices" 'NX-40 VORN bootloader: start request'
sleep 1.5
shoot "$wizard" 07-progress-vorn-complete

finish_demo

# --- The analyzer's update again, in Japanese -------------------------------------------
shoot_hid_update 8 -jp -l jp

# --- HID analyzer, its bootloader failing half-way through the write -------------------
export FERMLINK_DEMO_HID_FAULTS='{"failWriteAtReport": 3000}'
start_demo
unset FERMLINK_DEMO_HID_FAULTS
sleep 3
skip=$(lines "$service")
press "$wizard" alt+n
wait_for "$devices" 'NX-65 ORBIT bootloader: information request answered'
wait_for "$service" 'REQUEST .*getfirmware' 30 "$skip"
sleep 1.5
press "$wizard" alt+n
warning=$(xdotool search --sync --onlyvisible --name '^Warning$' | head -n 1)
[[ -n $warning ]] || fail "no warning after the failed write"
sleep 1
shoot_screen 12-progress-failed-warning
press "$warning" Return
sleep 1
shoot "$wizard" 13-progress-failed-next-step
# Finish stays disabled after a failure: Cancel closes the program.
finish_demo Escape
echo "screenshots in ${shots#"$root"/}"
