#!/usr/bin/env bash
# Builds with the benchmark and runs it: our module against Qt's own image
# handlers. Results (table, CSV, chart) go to bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
peers=(qt5-image-formats-plugins kimageformat-plugins libopenjp2-tools)
missing=()
for p in "${peers[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVY_BUILD_BENCH=ON
cmake --build "$build" -j"$(nproc)" --target vybench
"$build/bench/vybench" --out bench/results "$@"
