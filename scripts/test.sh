#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test: once in a release
# build, once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc)

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

if [[ ${VY_SKIP_SANITIZERS:-0} != 1 ]]; then
    asan=${ASAN_BUILD_DIR:-build-asan}
    cmake -S . -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVY_SANITIZE=ON
    cmake --build "$asan" -j"$jobs"
    # GCC 12's runtime takes some dynamic TLS blocks (the module's libraries'
    # thread_local, touched on worker threads) for a pre-2.25 glibc layout
    # and its leak check then crashes reading them; glibc mallocs those
    # blocks, so they are scanned as heap all the same.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0 \
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$asan" --output-on-failure -j"$jobs"
fi
