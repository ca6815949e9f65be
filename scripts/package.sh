#!/usr/bin/env bash
# Builds the .deb (stripped, with a -dbgsym package of the symbols) in a
# RelWithDebInfo build and checks it with lintian: no error may remain.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PACKAGE_BUILD_DIR:-build-package}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DVY_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/vyqtimageplugin_*.deb)
echo "$deb"
if command -v lintian >/dev/null; then
    # Errors fail the check; warnings and notes are shown.
    lintian --fail-on error --no-tag-display-limit "$deb"
else
    echo "lintian is not installed: apt-get install lintian" >&2
    exit 1
fi
