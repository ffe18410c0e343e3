#!/usr/bin/env bash
# Builds the Debian package of Fermlink: a release build of the programs alone
# (no tests, no sanitizers) installed under /usr, packed by CPack with the
# dependencies dpkg-shlibdeps finds in the binaries, then checked by lintian
# (any error or warning fails the script).
#
#   scripts/package.sh [BUILD_DIR]     (default: build-deb)
#
# The package lands in BUILD_DIR; its path is the last line printed.
# FERMLINK_PACKAGE_SKIP_LINTIAN=1 leaves the lintian run to the caller.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-deb}
[[ $build == /* ]] || build=$root/$build

scripts/install-deps.sh
# Debian's compiler and linker flags, with every hardening feature. CMake
# reads no CPPFLAGS; no debug information, which the package strips anyway.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
CXXFLAGS="$(sed 's/\(^\| \)-g\( \|$\)/ /' <<<"$CXXFLAGS") $CPPFLAGS"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
    -DFERMLINK_SANITIZE=OFF -DFERMLINK_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DFERMLINK_DEBIAN_PACKAGE=ON >/dev/null
cmake --build "$build"
rm -f "$build"/fermlink_*.deb
(cd "$build" && cpack -G DEB >/dev/null)

packages=("$build"/fermlink_*.deb)
package=${packages[0]}
[[ -f $package ]] || { echo "package.sh: cpack made no package" >&2; exit 1; }

if [[ ${FERMLINK_PACKAGE_SKIP_LINTIAN:-0} != 1 ]]; then
    # Errors and warnings fail; information tags are shown.
    lintian --fail-on error,warning --display-info "$package"
fi
echo "$package"
