#!/bin/sh
# Runs a test as a user whom file modes bind. Root opens any device node
# whatever its mode, so as root the test runs as "nobody" when that user can
# reach the test program, else as root without the capabilities that override
# file modes (a checkout below /root, for instance). Anyone else runs it as is.
if [ "$(id -u)" -ne 0 ]; then
    exec "$@"
fi
if setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$1" 2>/dev/null; then
    exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
fi
exec setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search "$@"
