#!/usr/bin/env bash
# Builds Fermlink and starts the real program with simulated devices and the
# local firmware service, in a working directory of its own (<build>/demo),
# whose sets.ini points the program at that service:
#
# - an NX-65 ORBIT analyzer on the simulated USB HID bus (preloaded in place
#   of hidapi), running its application; it reboots into its bootloader when
#   the program asks;
# - an NX-40 VORN analyzer on a pseudo-terminal, reached through "Manual mode"
#   by typing the terminal's path;
# - the firmware service on 127.0.0.1, offering a newer image for both, and a
#   sample image of each in <build>/demo for "Update from the local file".
#
# The command-line tool can be tried beside it on the same devices: the script
# leaves <build>/demo/fermlink-cli, which runs it with the simulated HID bus
# (also as a production station, "fermlink-cli station": empty files named
# unplug-SERIAL and plug-SERIAL in <build>/demo unplug and plug in the
# simulated analyzer while it runs).
#
# What the devices receive is shown here and kept in <build>/demo/devices.log;
# the program's own log goes to <build>/demo/fermlink.log. Arguments are passed
# to the program. FERMLINK_BUILD_DIR chooses the build directory (default
# "build"). FERMLINK_DEMO_HID_FAULTS, a JSON object with the names of
# SimBoot::HidFaults (for instance '{"failWriteAtReport": 3000}'), makes the
# analyzer's bootloader misbehave, to see a failed write and the way back.
# Everything started here is stopped when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${FERMLINK_BUILD_DIR:-build}
[[ $build == /* ]] || build=$root/$build
bin=$build/bin
demo=$build/demo

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFERMLINK_SANITIZE=OFF -DFERMLINK_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target fermlink fermlink_translations fermlink-cli \
    fermlink_simhid fermlink_demomodels fermlink-simdevices

# --- The demo's working directory ------------------------------------------------
mkdir -p "$demo/images"
rm -f "$demo/images/"*.bin "$demo/vorn-port" "$demo/devices.log"
makeimage() { python3 sim/fwservice/makeimage.py "$@"; }
# Offered by the service (file names: model value, then the version).
# Big enough that a write runs long enough to show its time left.
makeimage "$demo/images/nx65orbit-1.9.bin" --magic 0x5C720A02 --size 262144 --seed 19
makeimage "$demo/images/nx40vorn-2.6.bin" --magic 0x5C623002 --size 16384 --seed 26
# For "Update from the local file".
makeimage "$demo/sample-nx65orbit-1.8.bin" --magic 0x5C720A02 --size 49152 --seed 18
makeimage "$demo/sample-nx40vorn-2.5.bin" --magic 0x5C623002 --size 8192 --seed 25

hid_faults=${FERMLINK_DEMO_HID_FAULTS:-"{}"}
cat >"$demo/devices.json" <<EOF
{
    "hid": [
        {"model": "analyzer", "serial": "155012345", "name": "NX-65 ORBIT",
         "magic": "0x5C720A02", "major": 1, "minor": 7, "sn": 12345, "rev": 3,
         "rebootDelayMs": 800, "paced": true, "faults": $hid_faults}
    ]
}
EOF

# The command-line tool with the demo's devices. Each run has a simulated HID
# bus of its own, so the analyzer starts in its application every time; the
# NX-40 VORN is the one on the pseudo-terminal, shared with the program.
cat >"$demo/fermlink-cli" <<EOF
#!/usr/bin/env bash
# fermlink-cli with the demo's simulated HID devices; run it in $demo, whose
# sets.ini names the local firmware service.
export FERMLINK_SIM_CONFIG=$demo/devices.json FERMLINK_DEMO_LOG=$demo/devices.log
export LD_PRELOAD=$bin/libfermlink_simhid.so:$bin/libfermlink_demomodels.so
exec "$build/app/fermlink-cli" "\$@"
EOF
chmod +x "$demo/fermlink-cli"

# Sets one key of the [General] section of sets.ini, keeping the others (the
# program remembers the image source and the last file there).
set_setting() {
    local key=$1 value=$2 ini=$demo/sets.ini
    if [[ -f $ini ]] && grep -q '^\[General\]' "$ini"; then
        sed -i -e "/^$key=/d" -e "/^\[General\]/a $key=$value" "$ini"
    else
        printf '[General]\n%s=%s\n' "$key" "$value" >>"$ini"
    fi
}
has_setting() { [[ -f $demo/sets.ini ]] && grep -q "^$1=" "$demo/sets.ini"; }

# --- Start the devices and the service; stop them when the program ends -----------
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to ten seconds for a file to hold a line matching a pattern.
wait_for() {
    local file=$1 pattern=$2
    for _ in $(seq 100); do
        grep -qE "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "run.sh: nothing matching '$pattern' in $file" >&2
    return 1
}

python3 -u sim/fwservice/fwservice.py --port 0 --dir "$demo/images" >"$demo/fwservice.log" 2>&1 &
pids+=($!)
wait_for "$demo/fwservice.log" 'listening on http://127\.0\.0\.1:[0-9]+/'
server=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$demo/fwservice.log" | head -n 1)
set_setting server "$server"
has_setting lastpath || set_setting lastpath "$demo"

export FERMLINK_DEMO_LOG=$demo/devices.log
: >"$FERMLINK_DEMO_LOG"
"$bin/fermlink-simdevices" --port-file "$demo/vorn-port" >/dev/null &
pids+=($!)
wait_for "$demo/vorn-port" '^/dev/'
vorn_port=$(head -n 1 "$demo/vorn-port")

cat <<EOF

Fermlink demo, working directory ${demo#"$root"/}
  NX-65 ORBIT  HID analyzer, serial 155012345, firmware 1.7: the first page finds it;
               press Next.
  NX-40 VORN   serial analyzer, firmware 2.4, on $vorn_port: press "Manual mode",
               type $vorn_port into the port box, press Enter, then OK and Next.
  Firmware service $server offers NX-65 ORBIT 1.9 and NX-40 VORN 2.6
               ("Update from the Internet").
  Local images ("Update from the local file"):
               ${demo#"$root"/}/sample-nx65orbit-1.8.bin
               ${demo#"$root"/}/sample-nx40vorn-2.5.bin
  Command line: in another terminal, in ${demo#"$root"/}, try
               ./fermlink-cli --help
               ./fermlink-cli list
               ./fermlink-cli check sample-nx65orbit-1.8.bin --device 155012345
               ./fermlink-cli update 155012345 --latest
               ./fermlink-cli update --port $vorn_port --file sample-nx40vorn-2.5.bin
               ./fermlink-cli station --latest
                 (the production station: it updates the analyzer as it comes and
                 waits for more; "touch unplug-155012345" and "touch plug-155012345"
                 in ${demo#"$root"/} pull the analyzer out and plug it in again while
                 it runs; Ctrl-C ends it with a summary)
  What the devices receive is shown below and kept in ${demo#"$root"/}/devices.log;
  the program's log is in ${demo#"$root"/}/fermlink.log, the service's in fwservice.log.

EOF

tail -n +1 -F "$FERMLINK_DEMO_LOG" 2>/dev/null &
pids+=($!)

# In the background and waited for, so that a signal to this script reaches
# its traps at once; the clean-up stops the program too.
(
    cd "$demo"
    FERMLINK_SIM_CONFIG=$demo/devices.json \
        LD_PRELOAD=$bin/libfermlink_simhid.so:$bin/libfermlink_demomodels.so \
        exec "$build/app/fermlink" "$@" 2>"$demo/fermlink.log"
) &
program=$!
pids=("$program" "${pids[@]}")
status=0
wait "$program" || status=$?
if ((status != 0)); then
    echo "fermlink ended with status $status; the end of its log:" >&2
    tail -n 20 "$demo/fermlink.log" >&2
fi
exit "$status"
