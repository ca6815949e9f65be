#!/usr/bin/env bash
# Installs the dependencies, builds, then saves every sample image in every
# format the plug-in saves and reads it back: a table on the terminal and a
# contact sheet of every result.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"
"$build"/tools/vyimage/vyimage formats
echo
"$build"/tools/demo/vydemo --out "$build/demo" --sheet "$build/demo/contact-sheet.png" samples/*.{jpg,tif,pcx,png,jp2}
