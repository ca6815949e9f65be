#!/usr/bin/env bash
# Installs the dependencies, builds, and shows what the plug-in serves.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"
"$build"/tools/vyimage/vyimage
