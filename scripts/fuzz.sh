#!/usr/bin/env bash
# Builds the libFuzzer target with clang and runs it for a fixed time, seeded
# from the sample corpus when it is there, else from the tests' own files.
# Inputs that fail are left in the build folder's findings/ to be added to
# tests/fuzz-regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

seconds=${VY_FUZZ_SECONDS:-90}
build=${FUZZ_BUILD_DIR:-build-fuzz}
corpus=${VY_CORPUS:-../shared/corpus}

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVY_SANITIZE=ON -DVY_BUILD_FUZZ=ON -DVY_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target fuzz_readwrite

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=$(realpath "$build")/findings
mkdir -p "$work/seeds" "$work/grown" "$findings"

sources=(tests/data tests/fuzz-regressions)
[[ -d $corpus ]] && sources=("$corpus" tests/fuzz-regressions)
find "${sources[@]}" -type f -size -64k ! -name '*.md' ! -name '*.tsv' ! -name '*.txt' -print0 |
    while IFS= read -r -d '' file; do
        cp "$file" "$work/seeds/$(sha1sum "$file" | cut -c1-16)-${file##*/}"
    done
echo "fuzz: $(ls "$work/seeds" | wc -l) seeds from ${sources[*]}, ${seconds} s"

ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_readwrite" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$work/grown" "$work/seeds"
