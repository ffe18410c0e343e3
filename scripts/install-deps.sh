#!/usr/bin/env bash
# Installs the Debian packages Fermlink builds, tests and runs with.
# Idempotent: does nothing when everything is already there. Arguments name
# further packages a script needs only for itself (the screenshots' fonts).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-private-dev qt6-serialport-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    qt6-translations-l10n
    libhidapi-dev libudev-dev libgl-dev
    # The update history: Qt SQL's drivers, and a PostgreSQL server the tests start.
    libqt6sql6-sqlite libqt6sql6-psql postgresql
    # The way out of a company network: an HTTP proxy the tests start.
    tinyproxy
    clang libclang-rt-dev
    python3 openssl zlib1g-dev
    xvfb xauth xdotool imagemagick
    dpkg-dev fakeroot lintian desktop-file-utils appstream
    scdoc man-db
    # The shells whose completion of fermlink-cli the tests run.
    bash-completion zsh fish
    ccache
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
